// Meeting auto-capture without React: the one capture record and its phases, the system-audio recorder's
// start and stop, the short-capture rule, the upload of the file and the silence and duration reminders.
import type { FailedUploads } from '../uploads/failedUploads';
import { uploadFailureText } from '../uploads/failures';
import { nativeUpload, stepPercent, type NativeUploadDeps } from '../uploads/road';
import { observable } from './observable';
import type { MeetingDetection, SystemAudioStatus } from './types';

export type CapturePhase = 'starting' | 'recording' | 'stopping' | 'uploading';
export type StopReason = 'meeting-ended' | 'user-stop';

export interface MeetingCapture {
  meetingUrl: string | null;
  title: string;
  platform: string;
  startedAt: number;
  filePath: string | null;
  phase: CapturePhase;
  videoRequested: boolean;
  startedBy: 'detector' | 'manual';
  /** While uploading: the bar's percent (the PUT runs from 30 to 90 as the native upload reports it). */
  uploadPercent?: number;
}

export const MIN_KEPT_SECONDS = 10;
export const REMINDER_CHECK_MS = 30_000;
export const SILENCE_LEVEL = 0.001;
export const SILENCE_REMINDER_AFTER_MS = 25 * 60_000;
export const SILENCE_REMINDER_REPEAT_MS = 60 * 60_000;
export const FIRST_DURATION_REMINDER_MS = 3 * 3_600_000;
export const DURATION_REMINDER_STEP_MS = 2 * 3_600_000;

/** What the capture needs of the page: commands, the service, notifications, settings and the clock. */
export interface CaptureDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** The channel the native upload tells its progress to, where the page has one. */
  openChannel?: NativeUploadDeps['openChannel'];
  api: { post<T = unknown>(path: string, body?: unknown): Promise<T> };
  notify(title: string, body: string): unknown;
  notifyWithActions(title: string, body: string): unknown;
  subscribeToActions(fn: (actionId: string) => void): () => void;
  addSilenceWarningListener(): void;
  autoCaptureOn(): boolean;
  videoOn(): boolean;
  /** Tells the page that a recording was added (the home list reads its list again). */
  recordingsChanged(): void;
  now(): number;
  log(...args: unknown[]): void;
  /** Where an upload that failed after its entry was made is kept for a retry from the home list. */
  failedUploads?: Pick<FailedUploads, 'add'>;
}

export const MEETING_UPLOAD_FAILED =
  'Could not upload the meeting recording. Please check your connection. The recording is kept on this computer: retry it from the home list.';

export const MANUAL_DETECTION: MeetingDetection = { platform: 'manual', title: 'Meeting', meeting_url: null };

export function createMeetingCapture(deps: CaptureDeps) {
  const record = observable<MeetingCapture | null>(null);
  let actionsSubscribed = false;
  // A stop asked for while the recorder had not answered its start yet; done as soon as it has.
  let stopWhenStarted: StopReason | null = null;

  // Reminder state, meaningful while a capture records.
  let lastSoundAt = 0;
  let lastSilenceReminderAt = 0;
  let nextDurationMs = FIRST_DURATION_REMINDER_MS;
  let timer: ReturnType<typeof setInterval> | null = null;

  const recording = () => {
    const c = record.get();
    return c !== null && c.phase === 'recording' ? c : null;
  };

  const stopReminders = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };

  const startReminders = () => {
    stopReminders();
    lastSoundAt = deps.now();
    lastSilenceReminderAt = 0;
    nextDurationMs = FIRST_DURATION_REMINDER_MS;
    timer = setInterval(() => void check(), REMINDER_CHECK_MS);
  };

  async function check(): Promise<void> {
    if (!recording()) return;
    let status: SystemAudioStatus;
    try {
      status = await deps.invoke<SystemAudioStatus>('get_system_audio_status');
    } catch {
      return;
    }
    // A recording that stopped by itself ends the capture: the stop tells the user, and nothing is sent.
    if (status?.error && recording()) {
      void stop('user-stop').catch((error) => deps.log('[autoCapture] stop failed:', error));
      return;
    }
    if (!status?.is_recording) return;
    // Other events came in while the status was asked for: the capture may have ended meanwhile.
    const capture = recording();
    if (!capture) return;
    const now = deps.now();
    if (status.audio_level >= SILENCE_LEVEL) lastSoundAt = now;
    const silentMs = now - lastSoundAt;
    if (
      silentMs >= SILENCE_REMINDER_AFTER_MS &&
      (lastSilenceReminderAt === 0 || now - lastSilenceReminderAt >= SILENCE_REMINDER_REPEAT_MS)
    ) {
      lastSilenceReminderAt = now;
      void deps.notifyWithActions(
        'Still recording — no audio detected',
        `No sound for ${Math.round(silentMs / 60_000)} min in "${capture.title}". If the meeting ended, stop to save it. If you're still in it, keep recording.`,
      );
    }
    const durationMs = status.duration_seconds * 1000;
    if (durationMs >= nextDurationMs) {
      while (nextDurationMs <= durationMs) nextDurationMs += DURATION_REMINDER_STEP_MS;
      const hours = Math.floor(durationMs / 3_600_000);
      void deps.notifyWithActions(
        `Still recording — ${hours}h so far`,
        `"${capture.title}" has been recording for ${hours} hours. Stop to save it, or keep going if the meeting is still running.`,
      );
    }
  }

  const onAction = (actionId: string) => {
    if (!record.get()) return;
    if (actionId === 'stop-recording') {
      void stop('user-stop').catch((error) => deps.log('[autoCapture] stop failed:', error));
    } else if (actionId === 'keep-recording') {
      lastSoundAt = deps.now();
      lastSilenceReminderAt = deps.now();
    }
  };

  async function begin(detection: MeetingDetection, startedBy: MeetingCapture['startedBy']): Promise<boolean> {
    deps.addSilenceWarningListener();
    if (!actionsSubscribed) {
      actionsSubscribed = true;
      deps.subscribeToActions(onAction);
    }
    if (record.get()) return true;
    const video = deps.videoOn();
    const title = detection.title || 'Meeting';
    stopWhenStarted = null;
    record.set({
      meetingUrl: detection.meeting_url ?? null,
      title,
      platform: detection.platform || 'manual',
      startedAt: deps.now(),
      filePath: null,
      phase: 'starting',
      videoRequested: video,
      startedBy,
    });
    let path: string;
    try {
      path = await deps.invoke<string>('start_system_audio_recording', { wantVideo: video });
    } catch (error) {
      deps.log('[autoCapture] start_system_audio_recording failed:', error);
      stopWhenStarted = null;
      record.set(null);
      return false;
    }
    record.set({ ...record.get()!, filePath: path, phase: 'recording' });
    startReminders();
    void deps.notify('Recording meeting', detection.title || 'Capturing audio…');
    const pending = stopWhenStarted;
    stopWhenStarted = null;
    if (pending) void stop(pending).catch((error) => deps.log('[autoCapture] stop failed:', error));
    return true;
  }

  // The bar of the upload under way, as long as the capture is still this upload's.
  const uploadAt = (uploading: MeetingCapture, percent: number) => {
    const current = record.get();
    if (current?.phase === 'uploading' && current.startedAt === uploading.startedAt && current.uploadPercent !== percent)
      record.set({ ...current, uploadPercent: percent });
  };

  async function upload(capture: MeetingCapture, filePath: string, duration: number, mediaType: string) {
    const video = mediaType === 'video';
    const contentType = video ? 'video/mp4' : 'audio/wav';
    const title = capture.title || 'Meeting';
    const created = await deps.api.post<{ recording: { id: string } }>('recordings', {
      title,
      durationSeconds: Math.max(1, Math.ceil(duration)),
      type: 'meeting',
      ...(video ? { mediaType: 'video' } : {}),
    });
    const recordingId = created.recording.id;
    uploadAt(capture, 20);
    try {
      const { uploadUrl } = await deps.api.post<{ uploadUrl: string }>('recordings/presign', {
        recordingId,
        contentType,
      });
      uploadAt(capture, 30);
      await nativeUpload(deps, { filePath, uploadUrl, contentType }, (share) => uploadAt(capture, stepPercent(30, 90, share)));
      uploadAt(capture, 90);
      await deps.api.post('processing/start', { recordingId });
    } catch (error) {
      deps.failedUploads?.add({ recordingId, title, filePath, contentType, deleteAfter: false, error: uploadFailureText(error) });
      throw error;
    }
  }

  async function stop(reason: StopReason = 'meeting-ended'): Promise<void> {
    const capture = record.get();
    if (!capture) return;
    if (reason === 'meeting-ended' && capture.startedBy === 'manual') return;
    if (capture.phase === 'starting') {
      stopWhenStarted = reason;
      return;
    }
    // A stop already under way owns the capture until it has uploaded or failed.
    if (capture.phase !== 'recording') return;
    stopReminders();
    record.set({ ...capture, phase: 'stopping' });
    let answer: SystemAudioStatus;
    try {
      answer = await deps.invoke<SystemAudioStatus>('stop_system_audio_recording');
    } catch (error) {
      deps.log('[autoCapture] stop_system_audio_recording failed:', error);
      // A recording whose file could not be written says why (and that what was recorded is kept).
      const failure = await deps
        .invoke<SystemAudioStatus>('get_system_audio_status')
        .then((status) => status?.error ?? null, () => null);
      void deps.notify('Recording failed', failure ?? 'Could not finalize the meeting recording.');
      record.set(null);
      return;
    }
    const filePath = answer?.file_path ?? capture.filePath;
    const duration = Number(answer?.duration_seconds ?? 0);
    if (!filePath || !(duration >= MIN_KEPT_SECONDS)) {
      if (filePath) {
        deps
          .invoke('delete_local_file', { filePath })
          .catch((error) => deps.log('[autoCapture] failed to delete short-recording file:', error));
      }
      record.set(null);
      void deps.notify(
        'Recording too short',
        `Meeting lasted ${Math.round(duration)}s — recordings under ${MIN_KEPT_SECONDS}s aren't saved.`,
      );
      return;
    }
    const uploading: MeetingCapture = { ...capture, phase: 'uploading', filePath, uploadPercent: 10 };
    record.set(uploading);
    try {
      await upload(uploading, filePath, duration, answer.media_type);
      void deps.notify('Meeting recorded', 'Tallowick is generating your AI summary now.');
      deps.recordingsChanged();
    } catch (error) {
      deps.log('[autoCapture] upload failed:', error);
      void deps.notify('Upload failed', MEETING_UPLOAD_FAILED);
    }
    record.set(null);
  }

  return {
    /** Begins a capture started by the detector when auto-capture is on; false when it is off. */
    startAutoCapture(detection: MeetingDetection): Promise<boolean> {
      if (!deps.autoCaptureOn()) return Promise.resolve(false);
      return begin(detection, 'detector');
    },
    /** The "Record this meeting" button. */
    startManualCapture: (): Promise<boolean> => begin(MANUAL_DETECTION, 'manual'),
    stopAutoCapture: stop,
    current: () => record.get(),
    subscribe: (fn: (capture: MeetingCapture | null) => void) => record.subscribe(fn),
  };
}

export type MeetingCaptureController = ReturnType<typeof createMeetingCapture>;
