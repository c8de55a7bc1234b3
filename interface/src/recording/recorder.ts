// The recorder page's rules without React: its two modes, how a status answer changes the page, the
// muted-microphone warning, the level bars and the elapsed time; and the page's controller, which starts,
// polls, pauses, stops and uploads, and holds what the page shows.
import { createController } from '../kit/controller';
import { failureText } from '../kit/errors';
import { forDesktop } from '../kit/desktop';
import { createStore } from '../lib/store';
import type { FailedUploads } from '../uploads/failedUploads';
import { nativeUploadFailure, uploadFailureText } from '../uploads/failures';
import { createRecording, localDateTime, nativeUpload, presign, startProcessing, stepPercent, type NativeUploadDeps } from '../uploads/road';

export type RecorderMode = 'voice' | 'system';

export interface ModeInfo {
  start: string;
  stop: string;
  status: string;
  title: string;
  hint: string;
  subHint: string;
  icon: string;
  pause: boolean;
  mutedWarning: boolean;
}

export const MODES: Record<RecorderMode, ModeInfo> = {
  voice: {
    start: 'start_audio_recording',
    stop: 'stop_audio_recording',
    status: 'get_recording_status',
    title: 'Record Audio',
    hint: 'Record meetings, lectures, voice memos.',
    subHint: 'AI will transcribe and generate notes.',
    icon: 'mic',
    pause: true,
    mutedWarning: true,
  },
  system: {
    start: 'start_system_audio_recording',
    stop: 'stop_system_audio_recording',
    status: 'get_system_audio_status',
    title: 'Record System Audio',
    hint: 'Capture audio from Zoom, Teams, browsers — anything playing on your Mac.',
    subHint: 'Stays on your device until you upload.',
    icon: 'speaker',
    pause: false,
    mutedWarning: false,
  },
};

/** The idle hint as this desktop has it: on Linux the computer is not a Mac. */
export function idleHint(mode: RecorderMode): string {
  const { hint } = MODES[mode];
  return mode === 'system' ? forDesktop(hint, 'Capture audio from Zoom, Teams, browsers — anything playing on this computer.') : hint;
}

export const POLL_MS = 100;
export const HISTORY_LENGTH = 40;
/** The warning comes when every level during this long after the start stayed quiet. */
export const MUTED_AFTER_MS = 2_500;
export const QUIET_LEVEL = 0.01;

/** What the recorders answer to a status request; the system-audio status has no pause flag. `error` says why a
 * recording stopped by itself (its file could not be written; what was recorded is kept). */
export interface RecorderStatus {
  is_recording: boolean;
  is_paused?: boolean;
  duration_seconds: number;
  file_path: string | null;
  audio_level: number;
  error?: string | null;
}

export interface Meter {
  recording: boolean;
  paused: boolean;
  elapsed: number;
  /** Oldest first, always HISTORY_LENGTH entries. */
  levels: number[];
  /** When the current start was asked for (ms), or null. */
  startedAt: number | null;
  peak: number;
  warningShown: boolean;
  warningDismissed: boolean;
  /** Why the recording stopped by itself, once a status said so: the page shows it and uploads nothing. */
  failure: string | null;
}

export function freshMeter(): Meter {
  return {
    recording: false,
    paused: false,
    elapsed: 0,
    levels: new Array<number>(HISTORY_LENGTH).fill(0),
    startedAt: null,
    peak: 0,
    warningShown: false,
    warningDismissed: false,
    failure: null,
  };
}

/** The meter once a status answer has arrived at `now`. */
export function applyStatus(meter: Meter, status: RecorderStatus, mode: RecorderMode, now: number): Meter {
  const level = Number.isFinite(status.audio_level) ? status.audio_level : 0;
  const next: Meter = {
    ...meter,
    elapsed: status.duration_seconds,
    paused: Boolean(status.is_paused),
    levels: [...meter.levels.slice(1 - HISTORY_LENGTH), level],
  };
  if (MODES[mode].mutedWarning && meter.startedAt !== null && !meter.warningDismissed) {
    next.peak = Math.max(meter.peak, level);
    if (now - meter.startedAt >= MUTED_AFTER_MS && next.peak < QUIET_LEVEL && !meter.warningShown) {
      next.warningShown = true;
    }
  }
  if (!status.is_recording) next.recording = false;
  if (meter.recording && status.error) {
    next.recording = false;
    next.failure = status.error;
  }
  return next;
}

export const BAR_WIDTH_PX = 4;
export const BAR_GAP_PX = 2;
export const BAR_MAX_PX = 56;

/** A bar's height: a level of 0.125 or more fills it; a quiet one keeps 3 px. */
export function barHeight(level: number): number {
  return Math.max(3, Math.min(level * 8, 1) * BAR_MAX_PX);
}

/** A bar's colour: grey while paused, the newest four in the primary colour, older ones fading. */
export function barLook(index: number, paused: boolean): { colour: 'grey' | 'primary'; opacity: number } {
  if (paused) return { colour: 'grey', opacity: 1 };
  if (index >= HISTORY_LENGTH - 4) return { colour: 'primary', opacity: 1 };
  return { colour: 'primary', opacity: 0.3 + (0.7 * index) / HISTORY_LENGTH };
}

/** Whole minutes, a colon and two-digit seconds: 0:07, 12:30, 75:00. */
export function elapsedText(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The recording entry's whole seconds: the recorded time rounded up. */
export function uploadDuration(seconds: number): number {
  return Math.ceil(seconds);
}

/** The level bars' row: every bar with the gaps between them. */
export const LEVELS_ROW_PX = HISTORY_LENGTH * (BAR_WIDTH_PX + BAR_GAP_PX) - BAR_GAP_PX;
/** The grey of a paused bar is the muted text colour at this alpha. */
export const GREY_ALPHA = 0.4;

/** A level bar as drawn in the row (BAR_MAX_PX high): its box, a pill about the row's middle, and its colour
 * with the alpha it is drawn at. */
export interface LevelBar {
  x: number;
  y: number;
  width: number;
  height: number;
  colour: 'grey' | 'primary';
  alpha: number;
}

/** The bars of `levels`, oldest at the left. */
export function levelBars(levels: number[], paused: boolean): LevelBar[] {
  return levels.map((level, i) => {
    const height = barHeight(level);
    const look = barLook(i, paused);
    return {
      x: i * (BAR_WIDTH_PX + BAR_GAP_PX),
      y: (BAR_MAX_PX - height) / 2,
      width: BAR_WIDTH_PX,
      height,
      colour: look.colour,
      alpha: look.colour === 'grey' ? GREY_ALPHA : look.opacity,
    };
  });
}

/** The badge pulses with the polls, half a second bright and half a second dim, unless paused. */
export function badgeDim(paused: boolean, now: number): boolean {
  return !paused && Math.floor(now / 500) % 2 === 1;
}

/** What the page draws apart from the live meter. It changes only when the page looks different. */
export interface RecorderPageState {
  recording: boolean;
  paused: boolean;
  /** The recorded time the stop answered, for the uploaded view. */
  recorded: number;
  uploading: boolean;
  progress: number;
  uploaded: boolean;
  error: string;
  /** The entry of an upload that failed after the service made it: the file is kept and can be sent again. */
  failedId: string | null;
  warningShown: boolean;
}

/** What changes with every poll: drawn straight into the recording view's elements. */
export interface LiveMeter {
  levels: number[];
  paused: boolean;
  elapsed: number;
  dim: boolean;
}

export const INITIAL_PAGE: RecorderPageState = {
  recording: false,
  paused: false,
  recorded: 0,
  uploading: false,
  progress: 0,
  uploaded: false,
  error: '',
  failedId: null,
  warningShown: false,
};

export interface AudioRecorderDeps extends NativeUploadDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  failedUploads?: Pick<FailedUploads, 'add'>;
  now?: () => number;
}

const WAV = 'audio/wav';

export function createAudioRecorder(mode: RecorderMode, deps: AudioRecorderDeps) {
  const info = MODES[mode];
  const now = deps.now ?? (() => Date.now());
  let meter = freshMeter();
  const live = createStore<LiveMeter>({ levels: meter.levels, paused: false, elapsed: 0, dim: false });

  // The poll's own timer: it ends with the recording, not with the page.
  let timer: ReturnType<typeof setInterval> | null = null;
  // Answers of a poll that has ended (by a stop, a stopped recorder or the page going) are dropped.
  let run = 0;

  const page = createController(INITIAL_PAGE, () => {
    page.own(endPoll);
    runPoll();
  });

  // The meter's change, told to the page and to the live meter.
  const apply = (next: Meter) => {
    meter = next;
    page.set({ recording: next.recording, paused: next.paused, warningShown: next.warningShown });
    live.set({ levels: next.levels, paused: next.paused, elapsed: next.elapsed, dim: badgeDim(next.paused, now()) });
    if (!next.recording) endPoll();
  };
  const change = (patch: Partial<Meter>) => apply({ ...meter, ...patch });

  const poll = () => {
    const mine = run;
    deps.invoke<RecorderStatus>(info.status).then(
      (status) => {
        if (mine !== run || !meter.recording) return;
        const before = meter.failure;
        // The time of arrival, not of the drawing that shows it.
        apply(applyStatus(meter, status, mode, now()));
        // A recording that stopped by itself (its file could not be written) is over: the page says why and
        // sends nothing; the native stop finishes it and answers the same failure.
        if (meter.failure && meter.failure !== before) {
          page.set({ error: meter.failure });
          deps.invoke(info.stop).catch(() => {});
        }
      },
      () => {},
    );
  };
  // The poll runs while the page shows a recording.
  const runPoll = () => {
    if (timer !== null || !page.live() || !meter.recording) return;
    timer = setInterval(poll, POLL_MS);
  };
  function endPoll() {
    if (timer !== null) clearInterval(timer);
    timer = null;
    run++;
  }

  async function upload(filePath: string, seconds: number) {
    page.set({ uploading: true, progress: 10 });
    let id: string | null = null;
    const title = `Audio Recording ${localDateTime()}`;
    try {
      id = await createRecording({ title, durationSeconds: uploadDuration(seconds), type: 'memo' });
      page.set({ progress: 20 });
      const uploadUrl = await presign(id, WAV);
      page.set({ progress: 30 });
      await nativeUpload(deps, { filePath, uploadUrl, contentType: WAV }, (share) =>
        page.set({ progress: stepPercent(30, 85, share) }),
      ).catch((e: unknown) => {
        throw nativeUploadFailure(e);
      });
      page.set({ progress: 85 });
      await startProcessing(id);
      page.set({ progress: 100, uploaded: true });
    } catch (e) {
      const text = uploadFailureText(e);
      page.set({ error: text });
      if (id !== null) {
        deps.failedUploads?.add({ recordingId: id, title, filePath, contentType: WAV, deleteAfter: false, error: text });
        page.set({ failedId: id });
      }
    } finally {
      page.set({ uploading: false });
    }
  }

  async function start() {
    page.set({ error: '', failedId: null });
    change({ startedAt: now(), peak: 0, warningShown: false, warningDismissed: false, failure: null });
    try {
      await deps.invoke<string>(info.start);
    } catch (e) {
      page.set({ error: failureText(e) });
      change({ startedAt: null });
      return;
    }
    change({ recording: true, paused: false, elapsed: 0 });
    runPoll();
  }

  // Each press is a new action: an error of the one before does not stay on screen.
  async function stop() {
    page.set({ error: '' });
    let status: RecorderStatus;
    try {
      status = await deps.invoke<RecorderStatus>(info.stop);
    } catch (e) {
      page.set({ error: failureText(e) });
      // Refused because nothing records any more (it stopped by itself): the page leaves the recording view
      // with the refusal shown, and the file stays where it is.
      let current: RecorderStatus;
      try {
        current = await deps.invoke<RecorderStatus>(info.status);
      } catch {
        return; // the refusal stays shown on the recording view
      }
      if (current.is_recording) return;
      endPoll();
      if (current.error) page.set({ error: current.error });
      change({ recording: false, paused: false });
      return;
    }
    endPoll();
    page.set({ recorded: status.duration_seconds });
    change({ recording: false, paused: false, elapsed: status.duration_seconds });
    if (status.file_path) await upload(status.file_path, status.duration_seconds);
  }

  async function togglePause() {
    page.set({ error: '' });
    try {
      change({ paused: await deps.invoke<boolean>('toggle_pause_recording') });
    } catch (e) {
      page.set({ error: failureText(e) });
    }
  }

  return {
    ...page.controls,
    live: live.get,
    subscribeLive: live.subscribe,
    /** Whether the status poll runs. */
    polling: () => timer !== null,
    startRecording: start,
    stopRecording: stop,
    togglePause,
    closeWarning: () => change({ warningShown: false, warningDismissed: true }),
    /** A failed upload was sent again from the page. */
    uploadedAgain: () => page.set({ uploaded: true }),
  };
}

export type AudioRecorder = ReturnType<typeof createAudioRecorder>;
