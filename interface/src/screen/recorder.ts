// The screen recorder page's state machine apart from React: the mode and the pickers, the region
// selector's events, the countdown, the start with its thumbnail, the 500 ms status poll, the stop and the
// upload of the MP4 through the native upload command.
import { startCountdown, type Countdown } from './countdown';
import {
  CANCELLED_EVENT,
  contentTypeFor,
  recordingFields,
  RESULT_EVENT,
  startArgs,
  type DisplayInfo,
  type RegionRect,
  type ScreenMode,
  type ScreenRecordingStatus,
  type Target,
  type WindowInfo,
} from './rules';
import { beginRegion, listWindows, openSelector as openRegionSelector } from './targets';
import type { FailedUploads } from '../uploads/failedUploads';
import { failureTextForm, uploadFailureText } from '../uploads/failures';
import { nativeUpload, stepPercent, type NativeUploadDeps } from '../uploads/road';

export const STATUS_POLL_MS = 500;
export const THUMBNAIL_DELAY_MS = 1_000;
export const NOT_RECORDING = 'Not recording';

export interface RecorderState {
  recording: boolean;
  elapsed: number;
  uploading: boolean;
  progress: number;
  uploaded: boolean;
  error: string;
  mode: ScreenMode;
  showClicks: boolean;
  /** The display picker's list while it is shown. */
  displays: DisplayInfo[] | null;
  /** The window picker's list while it is shown. */
  windows: WindowInfo[] | null;
  thumbnail: string | null;
  /** The countdown's number while a target is pending. */
  countdown: number | null;
  /** The entry of an upload that failed after the service made it; its file is kept for a retry. */
  failedId: string | null;
}

export const INITIAL_RECORDER: RecorderState = {
  recording: false,
  elapsed: 0,
  uploading: false,
  progress: 0,
  uploaded: false,
  error: '',
  mode: 'fullscreen',
  showClicks: false,
  displays: null,
  windows: null,
  thumbnail: null,
  countdown: null,
  failedId: null,
};

export interface RecorderDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** The channel the native upload tells its progress to; without it the bar stands still during the PUT. */
  openChannel?: NativeUploadDeps['openChannel'];
  listen(event: string, handler: (message: { payload: unknown }) => void): Promise<() => void>;
  api: { post<T = unknown>(path: string, body?: unknown): Promise<T> };
  readFile(path: string): Promise<Uint8Array>;
  log(...args: unknown[]): void;
  now?: () => Date;
  /** Where a failed upload is kept for a retry. */
  failedUploads?: Pick<FailedUploads, 'add'>;
}

export function base64Of(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export function createScreenRecorder(deps: RecorderDeps) {
  let state = INITIAL_RECORDER;
  const listeners = new Set<() => void>();
  let disposed = false;
  let poll: ReturnType<typeof setInterval> | null = null;
  let thumbnailTimer: ReturnType<typeof setTimeout> | null = null;
  let countdown: Countdown | null = null;
  // The file this page's start answered: a stop refused after the recorder ended by itself uploads it only
  // when the status still names this file.
  let startedPath: string | null = null;
  const unlisteners: Promise<(() => void) | null>[] = [];

  const set = (patch: Partial<RecorderState>) => {
    if (disposed) return;
    state = { ...state, ...patch };
    for (const l of listeners) l();
  };

  const showMain = () => deps.invoke('plugin:window|show', { label: 'main' }).catch(() => {});

  const endPoll = () => {
    if (poll !== null) clearInterval(poll);
    poll = null;
  };

  function begin(target: Target) {
    countdown?.dispose();
    countdown = startCountdown({
      onNumber: (n) => set({ countdown: n }),
      onStart: () => {
        countdown = null;
        set({ countdown: null });
        void start(target);
      },
      onCancel: () => {
        countdown = null;
        set({ countdown: null });
      },
    });
  }

  async function start(target: Target) {
    set({ error: '', thumbnail: null, failedId: null });
    let path: string;
    try {
      path = await deps.invoke<string>('start_screen_recording', startArgs(target, state.showClicks));
    } catch (error) {
      set({ error: failureTextForm(error) });
      void showMain();
      return;
    }
    // The native start hid the main window; the stop button must be at hand.
    void showMain();
    if (disposed) return;
    startedPath = path;
    set({ recording: true, elapsed: 0 });
    endPoll();
    poll = setInterval(() => {
      deps.invoke<ScreenRecordingStatus>('get_screen_recording_status').then(
        (status) => {
          if (poll === null || !state.recording) return;
          if (status.error) {
            ended(status.error);
            return;
          }
          set({ elapsed: status.duration_seconds });
        },
        () => {},
      );
    }, STATUS_POLL_MS);
    thumbnailTimer = setTimeout(() => {
      thumbnailTimer = null;
      void thumbnail();
    }, THUMBNAIL_DELAY_MS);
  }

  async function thumbnail() {
    try {
      const png = await deps.invoke<string>('take_screenshot', { mode: 'fullscreen' });
      const bytes = await deps.readFile(png);
      set({ thumbnail: `data:image/png;base64,${base64Of(bytes)}` });
    } catch (error) {
      deps.log('[RecordScreen] thumbnail capture failed:', error);
    }
  }

  async function upload(filePath: string, durationSeconds: number) {
    set({ uploading: true, progress: 10, failedId: null });
    let recordingId: string | null = null;
    const fields = recordingFields(durationSeconds, deps.now?.());
    const contentType = contentTypeFor(filePath);
    try {
      const created = await deps.api.post<{ recording: { id: string } }>('recordings', fields);
      recordingId = created.recording.id;
      set({ progress: 20 });
      const { uploadUrl } = await deps.api.post<{ uploadUrl: string }>('recordings/presign', { recordingId, contentType });
      set({ progress: 30 });
      await nativeUpload(deps, { filePath, uploadUrl, contentType }, (share) =>
        set({ progress: stepPercent(30, 90, share) }),
      );
      set({ progress: 90 });
      await deps.api.post('processing/start', { recordingId });
      set({ progress: 100, uploaded: true });
    } catch (error) {
      deps.log('Screen recording upload failed:', error);
      const text = uploadFailureText(error);
      if (recordingId !== null) {
        deps.failedUploads?.add({ recordingId, title: fields.title, filePath, contentType, deleteAfter: true, error: text });
      }
      set({ error: text, uploading: false, failedId: recordingId });
      return;
    }
    set({ uploading: false });
    await deps.invoke('delete_local_file', { filePath }).catch((error) => {
      deps.log('[RecordScreen] failed to delete local file:', error);
    });
  }

  // The recording stopped by itself (its file could not be written): the page says why and sends nothing; the
  // native stop finishes it and answers the same failure.
  function ended(failure: string) {
    endPoll();
    startedPath = null;
    set({ recording: false, error: failure });
    void deps.invoke('stop_screen_recording').catch(() => {});
  }

  let stopping = false;
  async function stop() {
    // One stop at a time: a second press while the first is answered would only be refused.
    if (stopping || !state.recording) return;
    stopping = true;
    if (state.error) set({ error: '' });
    try {
      await stopOnce();
    } finally {
      stopping = false;
    }
  }

  async function stopOnce() {
    let status: ScreenRecordingStatus;
    try {
      status = await deps.invoke<ScreenRecordingStatus>('stop_screen_recording');
    } catch (error) {
      // The recording view shows the refusal; when nothing records any more the page goes idle instead of
      // offering a stop that can only be refused again.
      const text = failureTextForm(error);
      set({ error: text });
      let now: ScreenRecordingStatus;
      try {
        now = await deps.invoke<ScreenRecordingStatus>('get_screen_recording_status');
      } catch {
        return;
      }
      if (now.is_recording || !state.recording) return;
      endPoll();
      // A recording that failed is never sent: its file stays on disk.
      const path =
        text === NOT_RECORDING && !now.error && now.file_path && now.file_path === startedPath ? now.file_path : null;
      startedPath = null;
      set({ recording: false, ...(path ? { error: '' } : now.error ? { error: now.error } : {}) });
      if (path) await upload(path, state.elapsed);
      return;
    }
    endPoll();
    startedPath = null;
    set({ recording: false, elapsed: status.duration_seconds });
    if (status.file_path) await upload(status.file_path, status.duration_seconds);
  }

  async function openSelector(displayIndex: number) {
    const error = await openRegionSelector(deps.invoke, displayIndex);
    if (error !== null) set({ error });
  }

  async function chooseTarget() {
    // A new choice: the error of the one before does not stay on screen.
    if (state.error) set({ error: '', failedId: null });
    switch (state.mode) {
      case 'fullscreen':
        begin({ mode: 'fullscreen' });
        return;
      case 'region': {
        const step = await beginRegion(deps.invoke);
        if ('error' in step) set({ error: step.error });
        else if ('displays' in step) set({ displays: step.displays });
        return;
      }
      case 'window': {
        const listed = await listWindows(deps.invoke);
        set('error' in listed ? { error: listed.error } : { windows: listed.windows });
      }
    }
  }

  const subscribe = (event: string, fn: (payload: unknown) => void) => {
    unlisteners.push(
      deps.listen(event, (m) => fn(m.payload)).catch((error) => {
        deps.log('[RecordScreen] failed to listen for', event, error);
        return null;
      }),
    );
  };
  subscribe(RESULT_EVENT, (payload) => {
    if (!disposed) begin({ mode: 'region', rect: payload as RegionRect });
  });
  subscribe(CANCELLED_EVENT, () => {});

  return {
    state: () => state,
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    setMode: (mode: ScreenMode) => set({ mode, error: '', failedId: null }),
    setShowClicks: (showClicks: boolean) => set({ showClicks }),
    chooseTarget,
    pickDisplay(display: DisplayInfo) {
      set({ displays: null });
      return openSelector(display.index);
    },
    pickWindow(w: WindowInfo) {
      set({ windows: null });
      begin({ mode: 'window', windowId: w.windowId });
    },
    closePicker: () => set({ displays: null, windows: null }),
    skipCountdown: () => countdown?.skip(),
    cancelCountdown: () => countdown?.cancel(),
    stop,
    /** A failed upload was sent again from the page (the store deleted the kept file). */
    uploadedAgain: () => set({ uploaded: true, failedId: null, error: '' }),
    dispose() {
      disposed = true;
      endPoll();
      countdown?.dispose();
      if (thumbnailTimer !== null) clearTimeout(thumbnailTimer);
      for (const u of unlisteners) void u.then((fn) => fn?.());
      listeners.clear();
    },
  };
}

export type ScreenRecorder = ReturnType<typeof createScreenRecorder>;
