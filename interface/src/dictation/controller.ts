// The main window's dictation controller, apart from React: on every hotkey toggle it picks the engine's step
// by the current state, runs the native commands, judges their answers and publishes a status record. The
// three engines: "standard" (record, then recognise and paste), "live" (the system's voice typing, shown as
// Native) and "cloud" (the service's stream, typed as it arrives).
import { failureText } from '../kit/errors';
import { addReportBreadcrumb, reportException, reportMessage, type ReportLevel } from '../lib/reporting';
import { openChannel as openBridgeChannel } from '../lib/channel';
import { pageStorage } from '../lib/storage';
import {
  downloadFailureText,
  MODEL_MISSING_TEXT,
  readModelStatus,
  readProgress,
  sameProgress,
  type DownloadProgress,
  type ModelState,
} from './model';
import { readMode, writeMode, type DictationMode } from './mode';
import { assembleCloud, commitSegment, mergeLive, streamErrorText, type LiveTexts } from './text';

export type { DictationMode } from './mode';

export type DictationState =
  | 'idle'
  | 'starting'
  | 'permission-needed'
  | 'recording'
  | 'transcribing'
  | 'live-listening'
  | 'error';

export interface DictationStatus {
  state: DictationState;
  mode: DictationMode;
  errorMessage: string | null;
  lastTranscript: string | null;
  needsAccessibility: boolean;
  /** A dictation needed the speech model and it was missing; cleared once the model is there. */
  needsModel: boolean;
  /** The program does not hold the hotkey; cleared where the desktop hands it back once it is free. */
  hotkeyConflict: boolean;
  /** The desktop has voice typing of its own, so the Native engine can run (as `dictate_desktop` says). */
  nativeAvailable: boolean;
  /** The speech model's status as `dictate_model_status` (or the download) last answered it. */
  model: ModelState;
  /** Where the native side looked for the model, when it said. */
  modelPath: string | null;
  /** The download under way, or null. */
  modelDownload: DownloadProgress | null;
  /** The last download's failure, until the next download or the model is there. */
  modelError: string | null;
}

export const RESTORE_CLIPBOARD_MS = 500;
export const WARMUP_DELAY_MS = 30_000;
export const SEGMENT_RESTART_GAP_MS = 1_200;
export const CLOUD_RECOVERY_MS = 150;
export const STANDARD_RECOVERY_MS = 250;
const MODEL_CHECK_FAILED = 'Model check failed: ';
export const CREDENTIAL_KEY = 'rpuwqqjxo_oqh';

/** After the microphone failed mid-dictation and what it heard was pasted. */
export const PASTED_BEFORE_LOSS = 'What you said before it was pasted.';

export const SECURE_INPUT_TYPING =
  'Secure Input is on — typing blocked. Click the field, focus a non-password input, then try again.';

/** What the controller needs of its page. */
export interface ControllerDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (message: { payload: unknown }) => void): Promise<() => void>;
  /** The stored sign-in token, or null (a failure too). */
  readToken(): Promise<string | null>;
  /** Whether a user is signed in now. */
  signedIn(): boolean;
  now?: () => number;
  storage?: () => Storage | null | undefined;
  report?: {
    breadcrumb(message: string, level: ReportLevel, data?: Record<string, unknown>): void;
    exception(error: unknown, phase: string): void;
    message(message: string, level: ReportLevel, extra?: Record<string, unknown>): void;
  };
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
  /** A channel for a command's messages (the download's progress); the bridge's by default. */
  openChannel?: <T>(onMessage: (message: T) => void) => { id: number; close(): void };
}

export interface DictationController {
  status(): DictationStatus;
  subscribe(listener: () => void): () => void;
  /** Registers the events and arms the warm-up; settles once the registrations have ended. */
  start(): Promise<void>;
  /** Removes the events and the warm-up timer. */
  stop(): void;
  chooseMode(mode: DictationMode): void;
  /** The user has read the last dictation's error: the banner says ready again. */
  dismissError(): void;
  /** Asks `dictate_model_status`; answers whether the model is there. */
  checkModel(): Promise<boolean>;
  /** Downloads the model; a second call while one runs joins it. Settles when it has ended, never rejects. */
  downloadModel(): Promise<void>;
  /** The steps, as the events run them (exposed for tests and benchmarks). */
  toggle(): Promise<void>;
  cancel(): Promise<void>;
}

interface StopAndPasteResult {
  transcribe?: { text?: string; audio_duration_ms?: number; inference_ms?: number; samples?: number };
  paste?: { pasted?: boolean; secure_input?: boolean; error?: string | null; latency_ms?: number };
}

interface TypeResult {
  typed?: boolean;
  secure_input?: boolean;
  skipped_self?: boolean;
  error?: string | null;
}

/** A queue of chunks to type, drained by one drainer at a time. A new session gets a new queue. */
interface TypingQueue {
  chunks: string[];
  draining: boolean;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const BUSY_STATES: readonly DictationState[] = ['recording', 'live-listening', 'transcribing', 'starting'];

const defaultReport: NonNullable<ControllerDeps['report']> = {
  breadcrumb: (message, level, data) => addReportBreadcrumb({ category: 'dictate', message, level, data }),
  exception: (error, phase) => reportException(error, { feature: 'voxwide', phase }),
  message: (message, level, extra) => reportMessage(message, level, extra),
};

export function createDictationController(deps: ControllerDeps): DictationController {
  const now = deps.now ?? (() => Date.now());
  const storage = deps.storage ?? pageStorage;
  const report = deps.report ?? defaultReport;
  const log = deps.log ?? console;
  const { invoke } = deps;

  let status: DictationStatus = {
    state: 'idle',
    mode: readMode(storage),
    errorMessage: null,
    lastTranscript: null,
    needsAccessibility: false,
    needsModel: false,
    hotkeyConflict: false,
    nativeAvailable: true,
    model: 'checking',
    modelPath: null,
    modelDownload: null,
    modelError: null,
  };
  const listeners = new Set<() => void>();
  const set = (change: Partial<DictationStatus>) => {
    status = { ...status, ...change };
    for (const l of [...listeners]) l();
  };

  // The stream session's records.
  let texts: LiveTexts = { typed: '', committed: '', segmentBase: '', previous: '' };
  let queue: TypingQueue = { chunks: [], draining: false };
  let lastRestart = 0;
  // Set while a cloud begin reads the token (its state is still the one it started from), so that a second
  // toggle in that gap changes nothing, as it does in "starting".
  let cloudBeginPending = false;

  let running = false;
  let unlisteners: (() => void)[] = [];
  let warmup: ReturnType<typeof setTimeout> | null = null;

  // A new session's texts and queue. A cancel also drops what the old queue still holds; a session that began
  // after a finish lets the old drain type the finished session's last chunks.
  const resetStream = ({ dropQueued }: { dropQueued: boolean }) => {
    if (dropQueued) queue.chunks.length = 0;
    texts = { typed: '', committed: '', segmentBase: '', previous: '' };
    queue = { chunks: [], draining: false };
  };

  // ---- typing

  const enqueue = (chunk: string | null) => {
    if (chunk === null) return;
    queue.chunks.push(chunk);
    if (!queue.draining) void drain(queue);
  };

  const drain = async (q: TypingQueue) => {
    q.draining = true;
    try {
      while (q.chunks.length > 0) {
        const chunk = q.chunks.shift()!;
        if (chunk === '') continue;
        let result: TypeResult | null = null;
        try {
          result = await invoke<TypeResult>('dictate_type_text', { text: chunk });
        } catch (error) {
          log.warn('[dictate/live] type_text invocation failed:', error);
        }
        // A cancel or a new session replaced the queue: the typed text is no longer this queue's to change.
        if (q !== queue) {
          if (!result?.typed || result.skipped_self) return;
          continue;
        }
        if (result?.secure_input) {
          set({ state: 'error', errorMessage: SECURE_INPUT_TYPING });
          continue;
        }
        if (result && !result.typed && !result.skipped_self && result.error) {
          log.warn('[dictate/live] type_text failed:', result.error);
        }
        if (!result || !result.typed || result.skipped_self) {
          // Nothing of this chunk reached the screen, and the chunks behind it were never sent: the typed text
          // goes back to where this chunk began, so that the next result types all of it again in order.
          dropUntyped(q, chunk);
          return;
        }
      }
    } finally {
      q.draining = false;
    }
  };

  // The typed text loses the chunk that failed and every chunk still queued behind it (all at its end).
  const dropUntyped = (q: TypingQueue, chunk: string) => {
    const untyped = chunk.length + q.chunks.reduce((n, c) => n + c.length, 0);
    texts = { ...texts, typed: texts.typed.slice(0, Math.max(0, texts.typed.length - untyped)) };
    q.chunks.length = 0;
  };

  // ---- the speech model

  // The model's status from an answer: once it is there, a dictation that waited for it may begin.
  const applyModel = ({ available, path }: { available: boolean; path: string | null }) => {
    if (!available) {
      set({ model: 'missing', modelPath: path ?? status.modelPath });
      return;
    }
    const waited =
      (status.state === 'permission-needed' && status.errorMessage === MODEL_MISSING_TEXT) ||
      // A check that failed before is stale once one succeeds.
      (status.state === 'error' && (status.errorMessage ?? '').startsWith(MODEL_CHECK_FAILED));
    set({
      model: 'available',
      modelPath: path ?? status.modelPath,
      needsModel: false,
      modelError: null,
      ...(waited ? { state: 'idle', errorMessage: null } : {}),
    });
  };

  const checkModel = async () => {
    try {
      const model = readModelStatus(await invoke('dictate_model_status'));
      applyModel(model);
      return model.available;
    } catch (error) {
      log.warn('[dictate] model check failed:', error);
      if (status.model === 'checking') set({ model: 'unknown' });
      return false;
    }
  };

  let download: Promise<void> | null = null;
  const downloadModel = () => {
    download ??= (async () => {
      set({ modelDownload: { received: 0, total: null }, modelError: null });
      const open = deps.openChannel ?? openBridgeChannel;
      let channel: { id: number; close(): void } | null = null;
      try {
        // The banner draws a change only when it shows: a new percent, or a new tenth of a MB.
        channel = open<unknown>((message) => {
          const p = readProgress(message);
          if (p && status.modelDownload !== null && !sameProgress(status.modelDownload, p)) set({ modelDownload: p });
        });
        const answer = readModelStatus(await invoke('dictate_model_download', { onProgress: channel.id }));
        set({ modelDownload: null });
        applyModel(answer);
        if (!answer.available) set({ modelError: downloadFailureText('the model is still not there') });
      } catch (error) {
        log.warn('[dictate] model download failed:', error);
        set({ modelDownload: null, modelError: downloadFailureText(error) });
      } finally {
        channel?.close();
        download = null;
      }
    })();
    return download;
  };

  // ---- the steps

  // Whether pasting is allowed, from the check's answer (or its failure); when not, the state says why.
  const accessible = async (check: Promise<boolean>, missing: string): Promise<boolean> => {
    try {
      if (await check) return true;
      set({ state: 'permission-needed', needsAccessibility: true, errorMessage: missing });
    } catch (error) {
      set({ state: 'error', errorMessage: `Permission check failed: ${failureText(error)}` });
    }
    return false;
  };

  // Set when the microphone failed while a start was under way: the dictation ends as soon as it records.
  let lostWhileStarting: string | null = null;

  const standardBegin = async () => {
    set({ state: 'starting', errorMessage: null });
    lostWhileStarting = null;
    // The two checks do not depend on each other: both go out at once, and their answers are judged in order.
    const permission = invoke<boolean>('dictate_check_accessibility');
    const modelAnswer = invoke('dictate_model_status');
    modelAnswer.catch(() => {});
    if (!(await accessible(permission, 'Accessibility permission required to paste'))) return;
    try {
      const model = readModelStatus(await modelAnswer);
      applyModel(model);
      if (!model.available) {
        set({ state: 'permission-needed', needsModel: true, errorMessage: MODEL_MISSING_TEXT });
        return;
      }
    } catch (error) {
      set({ state: 'error', model: 'unknown', errorMessage: `${MODEL_CHECK_FAILED}${failureText(error)}` });
      return;
    }
    try {
      await invoke('dictate_start');
      report.breadcrumb('session started', 'info');
      set({ state: 'recording' });
    } catch (error) {
      report.exception(error, 'start');
      set({ state: 'error', errorMessage: `Failed to start: ${failureText(error)}` });
      return;
    }
    if (lostWhileStarting !== null) {
      const lost = lostWhileStarting;
      lostWhileStarting = null;
      await standardFinish(lost);
    }
  };

  // `lost`: the microphone failed mid-dictation, with its text; what it heard before is still pasted, and the
  // banner says why the dictation ended. The stop is asked before the banner is told, so that its drawing overlaps
  // the native stop, and the banner's end is set before anything is reported.
  const standardFinish = async (lost: string | null = null) => {
    const stopped = invoke<StopAndPasteResult>('dictate_stop_and_paste', { restoreClipboardMs: RESTORE_CLIPBOARD_MS });
    set({ state: 'transcribing' });
    let result: StopAndPasteResult;
    try {
      result = (await stopped) ?? {};
    } catch (error) {
      report.exception(error, 'transcribe');
      set({ state: 'error', errorMessage: `Transcription failed: ${failureText(error)}` });
      return;
    }
    const transcribe = result.transcribe ?? {};
    const paste = result.paste ?? {};
    const text = typeof transcribe.text === 'string' ? transcribe.text : '';
    if (lost !== null && (text.trim() === '' || paste.pasted)) {
      set({
        state: 'error',
        errorMessage: text.trim() === '' ? lost : `${lost} ${PASTED_BEFORE_LOSS}`,
        lastTranscript: text.trim() === '' ? null : text,
      });
    } else if (text.trim() === '') {
      set({ state: 'idle', errorMessage: 'Nothing to paste', lastTranscript: null });
    } else if (paste.secure_input) {
      set({ state: 'error', errorMessage: paste.error || 'Secure Input is enabled', lastTranscript: text });
    } else if (!paste.pasted) {
      set({ state: 'error', errorMessage: paste.error || 'Paste failed', lastTranscript: text });
    } else {
      set({ state: 'idle', errorMessage: null, lastTranscript: text });
    }
    report.breadcrumb('stop_and_paste completed', paste.pasted ? 'info' : 'warning', {
      audio_duration_ms: transcribe.audio_duration_ms,
      inference_ms: transcribe.inference_ms,
      samples: transcribe.samples,
      paste_latency_ms: paste.latency_ms,
      pasted: paste.pasted,
      secure_input: paste.secure_input,
    });
    if (!paste.pasted && !paste.secure_input && text.trim() !== '')
      report.message('Dictate paste failed', 'warning', { error: paste.error });
  };

  const nativeBegin = async () => {
    set({ state: 'starting', errorMessage: null });
    if (!(await accessible(invoke<boolean>('dictate_check_accessibility'), 'Accessibility permission required for dictation')))
      return;
    try {
      await invoke('dictate_native_toggle');
      report.breadcrumb('native dictation started', 'info');
      set({ state: 'live-listening' });
    } catch (error) {
      report.exception(error, 'native-start');
      set({ state: 'error', errorMessage: `Failed to start dictation: ${failureText(error)}` });
    }
  };

  const nativeFinish = async () => {
    try {
      await invoke('dictate_native_toggle');
    } catch (error) {
      log.error('[dictate] native dictation stop failed:', error);
    }
    report.breadcrumb('native dictation stopped', 'info');
    set({ state: 'idle', lastTranscript: null, errorMessage: null });
  };

  const cloudBegin = async () => {
    cloudBeginPending = true;
    let token: string | null;
    try {
      token = await deps.readToken();
    } catch {
      token = null;
    } finally {
      cloudBeginPending = false;
    }
    if (!token) {
      set({ state: 'error', errorMessage: 'Sign in to use Cloud dictation.' });
      return;
    }
    set({ state: 'starting', errorMessage: null });
    resetStream({ dropQueued: false });
    try {
      await invoke('dictate_stream_start', { token });
      report.breadcrumb('cloud streaming started', 'info');
      set({ state: 'live-listening' });
    } catch (error) {
      report.exception(error, 'cloud-start');
      set({ state: 'error', errorMessage: `Failed to start cloud dictation: ${failureText(error)}` });
    }
  };

  const cloudFinish = async () => {
    try {
      await invoke('dictate_stream_stop');
    } catch (error) {
      log.error('[dictate] cloud dictation stop failed:', error);
    }
    report.breadcrumb('cloud streaming stopped', 'info');
    set({ state: 'idle', lastTranscript: null, errorMessage: null });
  };

  const quietly = async (cmd: string) => {
    try {
      await invoke(cmd);
    } catch {
      // A clean-up that fails changes nothing.
    }
  };

  const begin = (mode: DictationMode) =>
    mode === 'live' ? nativeBegin() : mode === 'cloud' ? cloudBegin() : standardBegin();

  const recoverAndBegin = async (mode: DictationMode) => {
    if (mode === 'live') {
      set({ state: 'idle', errorMessage: null });
    } else if (mode === 'cloud') {
      set({ state: 'starting', errorMessage: null });
      // A session that the service ended by itself still holds the native stream slot.
      await quietly('dictate_stream_stop');
      await sleep(CLOUD_RECOVERY_MS);
    } else {
      set({ state: 'starting', errorMessage: null });
      await quietly('dictate_live_stop');
      await quietly('dictate_cancel');
      await sleep(STANDARD_RECOVERY_MS);
    }
    await begin(mode);
  };

  const toggle = async () => {
    if (!deps.signedIn() || cloudBeginPending) return;
    const { state, mode } = status;
    switch (state) {
      case 'idle':
      case 'permission-needed':
        return begin(mode);
      case 'error':
        return recoverAndBegin(mode);
      case 'recording':
        return standardFinish();
      case 'live-listening':
        return mode === 'cloud' ? cloudFinish() : nativeFinish();
      default:
        // "starting" and "transcribing": the step under way decides.
        return;
    }
  };

  const cancel = async () => {
    // A cancel from the HUD also ends a cloud session, so that the next press starts a new one.
    const streaming = status.mode === 'cloud' && (status.state === 'live-listening' || status.state === 'starting');
    lostWhileStarting = null;
    await quietly('dictate_cancel');
    await quietly('dictate_live_stop');
    if (streaming) await quietly('dictate_stream_stop');
    resetStream({ dropQueued: true });
    set({ state: 'idle', errorMessage: null });
  };

  // The microphone failed during a local dictation: it ends now, and what was heard is still pasted.
  const onMicrophoneLost = (payload: unknown) => {
    const text = typeof payload === 'string' && payload !== '' ? payload : 'The microphone stopped during the dictation.';
    log.warn('[dictate] microphone lost:', text);
    if (status.state === 'recording') void standardFinish(text);
    else if (status.state === 'starting' && status.mode === 'standard') lostWhileStarting = text;
  };

  // What this desktop gives dictation, asked once the events are registered, so that neither a conflict from
  // before the page started nor one after it is missed.
  const readDesktop = async () => {
    try {
      const desktop = (await invoke<{ hotkey_conflict?: unknown; system_voice_typing?: unknown }>('dictate_desktop')) ?? {};
      if (!running) return;
      if (typeof desktop.hotkey_conflict === 'string') {
        log.warn('[dictate] hotkey conflict:', desktop.hotkey_conflict);
        set({ hotkeyConflict: true });
      }
      if (desktop.system_voice_typing === false)
        set({ nativeAvailable: false, ...(status.mode === 'live' && !BUSY_STATES.includes(status.state) ? { mode: 'standard' } : {}) });
    } catch (error) {
      log.warn('[dictate] desktop check failed:', error);
    }
  };

  const onResult = (payload: unknown) => {
    const p = (payload ?? {}) as { text?: unknown; isFinal?: unknown };
    const text = typeof p.text === 'string' ? p.text : '';
    const isFinal = p.isFinal === true;
    if (status.state !== 'live-listening' && status.state !== 'starting') return;
    if (status.mode === 'cloud') {
      const next = assembleCloud(texts, text, isFinal);
      texts = { ...texts, typed: next.typed, committed: next.committed };
      enqueue(next.chunk);
    } else if (status.mode === 'live') {
      const next = mergeLive(texts, text);
      if (next.implicitRestart) {
        log.log(
          `[dictate/live] implicit segment restart detected — typed=${next.implicitRestart.typed} new=${next.implicitRestart.text}`,
        );
      }
      texts = { typed: next.typed, committed: next.committed, segmentBase: next.segmentBase, previous: next.previous };
      for (const chunk of next.chunks) enqueue(chunk);
      if (isFinal) restartSegment('final');
    }
  };

  const restartSegment = (reason: string) => {
    const at = now();
    if (at - lastRestart < SEGMENT_RESTART_GAP_MS) return;
    lastRestart = at;
    const next = commitSegment(texts);
    texts = { typed: next.typed, committed: next.committed, segmentBase: next.segmentBase, previous: next.previous };
    enqueue(next.chunk);
    log.log(`[dictate/live] restart segment (${reason}), committed=${texts.committed.length}`);
    invoke('dictate_live_restart_segment').catch(async (error) => {
      log.warn('[dictate/live] restart_segment failed, attempting full session restart:', error);
      await quietly('dictate_live_stop');
      await sleep(STANDARD_RECOVERY_MS);
      try {
        await invoke('dictate_live_start');
        log.log('[dictate/live] full session restart succeeded');
      } catch (fallbackError) {
        log.error('[dictate/live] full session restart also failed:', fallbackError);
        lastRestart = 0;
        report.exception(fallbackError, 'live-restart-fallback');
      }
    });
  };

  const onError = (payload: unknown) => {
    const { text, recognizer, transient } = streamErrorText(payload);
    if (recognizer) {
      if (transient) {
        log.log('[dictate/live] ignoring transient recognizer error:', text);
        return;
      }
      log.warn('[dictate/live] recognizer error:', text);
    }
    set({ state: 'error', errorMessage: text });
  };

  const events: [string, (payload: unknown) => void][] = [
    ['dictate://toggle', () => void toggle()],
    [
      'dictate://hotkey-conflict',
      (payload) => {
        log.warn('[dictate] hotkey conflict:', payload);
        set({ hotkeyConflict: true });
      },
    ],
    ['dictate://cancel', () => void cancel()],
    ['dictate-live://result', onResult],
    ['dictate-live://error', onError],
    // The program took the hotkey once another program let it go.
    ['dictate://hotkey-registered', () => set({ hotkeyConflict: false })],
    ['dictate://microphone-lost', onMicrophoneLost],
  ];

  return {
    status: () => status,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async start() {
      if (running) return;
      running = true;
      warmup = setTimeout(() => {
        warmup = null;
        invoke('dictate_warmup_model').catch((error) => log.warn('[dictate] warmup failed:', error));
      }, WARMUP_DELAY_MS);
      for (const [event, handle] of events) {
        try {
          const unlisten = await deps.listen(event, (message) => {
            if (running) handle(message?.payload);
          });
          if (running) unlisteners.push(unlisten);
          else unlisten();
        } catch (error) {
          log.error('[dictate] failed to set up event listeners:', error);
          return;
        }
        if (!running) return;
      }
      await readDesktop();
    },
    stop() {
      running = false;
      if (warmup !== null) clearTimeout(warmup);
      warmup = null;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    },
    chooseMode(mode) {
      // An engine this desktop cannot run is not taken.
      if (mode === 'live' && !status.nativeAvailable) return;
      writeMode(storage, mode);
      // Choosing another engine is acting again: the error of the last one is cleared.
      set(status.state === 'error' ? { mode, state: 'idle', errorMessage: null } : { mode });
    },
    dismissError() {
      if (status.state === 'error') set({ state: 'idle', errorMessage: null });
    },
    checkModel,
    downloadModel,
    toggle,
    cancel,
  };
}
