// One pairing with the editor extension over the service's relay: the six-digit code, the WebSocket and its
// messages, and the speech that streams as transcripts, from the native recogniser when there is one, else
// from the web view's speech recognition, and where the web view has none (WebKitGTK) from the program's own
// speech model, a few seconds at a time through the dictation commands. A plain state machine without React;
// handlers always read the current state. A voice that fails to start, or stops on a failure, keeps the
// pairing: the page says why and the user can try again.

import { failureText } from '../kit/errors';

export type RelayState = 'idle' | 'connecting' | 'pairing' | 'connected' | 'streaming' | 'paused' | 'error';
export type RecognizerMode = 'detecting' | 'native' | 'web' | 'local';

export interface RelaySnapshot {
  state: RelayState;
  errorMessage: string | null;
  transcript: string;
  partial: string;
  pairedTo: string | null;
  recognizerMode: RecognizerMode;
}

/** The part of a WebSocket the session uses. */
export interface RelaySocket {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
}
const OPEN = 1;

/** The part of the web view's speech recogniser the session uses. */
export interface WebRecognizer {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  maxAlternatives: number;
  onresult: ((ev: { resultIndex: number; results: ArrayLike<{ isFinal: boolean; 0: { transcript: string } }> }) => void) | null;
  onerror: ((ev: { error: string }) => void) | null;
  onend: ((ev: unknown) => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}

export interface RelayDeps {
  relayUrl: string;
  getToken: () => string | null;
  openSocket: (url: string) => RelaySocket;
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  /** The speech-recognition constructor of the web view, unprefixed or prefixed, if it has one. */
  recognizer: () => (new () => WebRecognizer) | undefined;
  /** Asks for the microphone; the tracks are stopped at once. */
  probeMicrophone: () => Promise<void>;
  /** The value under "tallowick.forceWebRecognition" (throws when storage cannot be read). */
  forceWeb: () => string | null;
  now: () => number;
  log: (...parts: unknown[]) => void;
  onChange: (snapshot: RelaySnapshot) => void;
}

export const RESTART_DELAY_MS = 200;
/** The local recogniser hears this long, then recognises what it heard while the next piece is asked for. */
export const LOCAL_PIECE_SECONDS = 4;
export const MICROPHONE_DENIED = 'Microphone permission denied.';
export const LOCAL_MODEL_MISSING =
  "Corvane needs Tallowick's speech model to hear you. Download it from the dictation banner on the home page, then start again.";
export const CODE_LENGTH = 6;

/** What the code input keeps: the digits, at most six. */
export function codeInput(text: string): string {
  return text.replace(/\D/g, '').slice(0, CODE_LENGTH);
}

/** The relay's address: the service origin with "ws" for "http" (so "wss" for "https"), then the path. */
export function relayUrlOf(apiOrigin: string): string {
  return `${apiOrigin.replace(/^http/, 'ws')}/ws/corvane/device`;
}

/** A session before its first pairing. */
export const IDLE_SNAPSHOT: RelaySnapshot = {
  state: 'idle',
  errorMessage: null,
  transcript: '',
  partial: '',
  pairedTo: null,
  recognizerMode: 'detecting',
};

export class RelaySession {
  private snap: RelaySnapshot = IDLE_SNAPSHOT;
  private socket: RelaySocket | null = null;
  private web: WebRecognizer | null = null;
  private restartTimer: ReturnType<typeof setTimeout> | null = null;
  private nativeUnlisten: (() => void)[] = [];
  private nativeRunning = false;
  /** The local recogniser's run: a new number for every start and stop, so a piece that answers late is dropped. */
  private localRun = 0;
  /** While the user's start or resume is under way: the state it began in. */
  private startingFrom: RelayState | null = null;
  private lastSegment = 0;
  private closed = false;

  constructor(private readonly deps: RelayDeps) {}

  get snapshot(): RelaySnapshot {
    return this.snap;
  }

  private set(change: Partial<RelaySnapshot>) {
    if (this.closed) return;
    this.snap = { ...this.snap, ...change };
    this.deps.onChange(this.snap);
  }

  private fail(message: string) {
    this.set({ errorMessage: message, state: 'error' });
  }

  /** The voice could not start, or stopped on a failure; the pairing stays and the page says why. A start the
   * user asked for goes back to where it began; a voice that was streaming pauses, and the extension is told. */
  private voiceFailed(message: string) {
    const { state } = this.snap;
    if (state !== 'streaming' && state !== 'connected' && state !== 'paused') return;
    this.stopRecognition();
    const back = this.startingFrom;
    this.set({ errorMessage: message, state: state !== 'streaming' ? state : (back ?? 'paused') });
    if (state === 'streaming' && back === null) this.send('pause', {});
  }

  /** Chooses the recogniser, once, when the page opens. */
  async detect(): Promise<void> {
    let forced = false;
    try {
      const value = this.deps.forceWeb();
      forced = typeof value === 'string' && value !== '';
    } catch {
      // A storage that cannot be read is skipped.
    }
    if (forced) {
      this.set({ recognizerMode: 'web' });
      return;
    }
    let mode: RecognizerMode;
    try {
      mode = (await this.deps.invoke('corvane_native_available')) === true ? 'native' : 'web';
    } catch (error) {
      this.deps.log('[Corvane] native detection failed:', error);
      mode = 'web';
    }
    if (mode === 'web' && !this.deps.recognizer()) mode = 'local';
    // A recogniser chosen meanwhile (a failed native start falls back to web) is kept.
    if (this.snap.recognizerMode === 'detecting') this.set({ recognizerMode: mode });
  }

  private send(type: string, payload: Record<string, unknown>) {
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) return;
    try {
      socket.send(JSON.stringify({ type, payload }));
    } catch {
      // Dropped without notice.
    }
  }

  private closeSocket() {
    const socket = this.socket;
    if (!socket) return;
    try {
      socket.close();
    } catch {
      // Already gone.
    }
  }

  pair(code: string): void {
    const digits = code.trim();
    if (!/^\d{6}$/.test(digits)) return this.fail('Pairing code must be 6 digits.');
    const token = this.deps.getToken();
    if (!token) return this.fail('Sign in to Tallowick first.');
    this.set({ errorMessage: null, state: 'connecting' });
    let socket: RelaySocket;
    try {
      socket = this.deps.openSocket(this.deps.relayUrl);
    } catch (error) {
      return this.fail(`Couldn't open relay: ${failureText(error)}`);
    }
    this.socket = socket;
    const current = () => this.socket === socket;
    socket.onopen = () => {
      if (!current()) return;
      this.set({ state: 'pairing' });
      this.send('pair_request', { code: digits, token, device_name: 'Desktop', source: 'desktop' });
    };
    socket.onmessage = (ev) => {
      if (current()) this.receive(ev.data);
    };
    socket.onerror = () => {
      if (current() && this.snap.state !== 'idle') this.fail('Relay connection error.');
    };
    socket.onclose = () => {
      if (!current()) return;
      this.stopRecognition();
      const state = this.snap.state === 'idle' || this.snap.state === 'error' ? this.snap.state : 'idle';
      this.set({ state, pairedTo: null });
      this.socket = null;
    };
  }

  private receive(data: unknown) {
    let message: { type?: unknown; payload?: Record<string, unknown> | null };
    try {
      message = JSON.parse(String(data));
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object') return;
    const payload = message.payload && typeof message.payload === 'object' ? message.payload : {};
    switch (message.type) {
      case 'paired': {
        const name = typeof payload.device_name === 'string' && payload.device_name !== '' ? payload.device_name : 'VS Code';
        this.set({ pairedTo: name, state: 'connected' });
        return;
      }
      case 'error': {
        const text = typeof payload.message === 'string' && payload.message !== '' ? payload.message : 'Pairing failed.';
        this.fail(text);
        this.closeSocket();
        return;
      }
      case 'status':
        if (payload.status === 'disconnected' || payload.status === 'ended') this.finish();
        return;
      case 'command':
        if (payload.action === 'pause') {
          this.stopRecognition();
          this.set({ state: 'paused' });
        } else if (payload.action === 'resume') {
          if (this.snap.state !== 'paused') return;
          this.set({ state: 'streaming' });
          void this.startRecognition();
        } else if (payload.action === 'end') {
          this.finish();
        }
        return;
      default:
    }
  }

  /** The relay ended the session: recognition stops, the state is idle, the socket closes. */
  private finish() {
    this.stopRecognition();
    this.set({ state: 'idle', pairedTo: null });
    this.closeSocket();
  }

  async startStreaming(): Promise<void> {
    const ready = () => this.snap.state === 'connected' || this.snap.state === 'paused';
    if (!ready()) return;
    const problem = this.snap.recognizerMode === 'local' ? await this.localProblem() : await this.webMicrophoneProblem();
    if (!ready()) return;
    if (problem !== null) return this.voiceFailed(problem);
    this.startingFrom = this.snap.state;
    this.set({ errorMessage: null, transcript: '', partial: '', state: 'streaming' });
    const started = this.startRecognition();
    this.startingFrom = null;
    await started;
  }

  private async webMicrophoneProblem(): Promise<string | null> {
    try {
      await this.deps.probeMicrophone();
      return null;
    } catch {
      return MICROPHONE_DENIED;
    }
  }

  /** What keeps the program's own recogniser from starting: no speech model, or a microphone it cannot open. */
  private async localProblem(): Promise<string | null> {
    try {
      const status = (await this.deps.invoke('dictate_model_status')) as { available?: unknown } | null;
      if (status?.available !== true) return LOCAL_MODEL_MISSING;
      await this.deps.invoke('dictate_test_mic');
      return null;
    } catch (error) {
      return `Tallowick couldn't use the microphone: ${failureText(error)}`;
    }
  }

  pause(): void {
    if (this.snap.state !== 'streaming') return;
    this.stopRecognition();
    this.set({ state: 'paused' });
    this.send('pause', {});
  }

  resume(): void {
    if (this.snap.state !== 'paused') return;
    this.startingFrom = 'paused';
    this.set({ state: 'streaming', errorMessage: null });
    void this.startRecognition();
    this.startingFrom = null;
    // A recogniser that could not start has gone back to paused.
    if ((this.snap.state as RelayState) === 'streaming') this.send('resume', {});
  }

  end(): void {
    this.send('end', {});
    this.stopRecognition();
    this.closeSocket();
    this.set({ transcript: '', partial: '', pairedTo: null, errorMessage: null, state: 'idle' });
  }

  /** Leaving the page: recognition stops and the socket closes, without "end". */
  dispose(): void {
    this.stopRecognition();
    this.closeSocket();
    this.socket = null;
    this.closed = true;
  }

  private segmentId(): string {
    // Strictly increasing, so that two pieces within one millisecond still get ids of their own.
    this.lastSegment = Math.max(this.deps.now(), this.lastSegment + 1);
    return `seg_${this.lastSegment}`;
  }

  /** One recognised piece, from either recogniser. */
  piece(text: string, isFinal: boolean): void {
    const trimmed = text.trim();
    if (trimmed === '') return;
    if (isFinal) {
      const transcript = this.snap.transcript === '' ? trimmed : `${this.snap.transcript} ${trimmed}`;
      this.set({ transcript, partial: '' });
    } else {
      this.set({ partial: trimmed });
    }
    this.send('transcript', { text: trimmed, is_final: isFinal, segment_id: this.segmentId() });
  }

  private async startRecognition(): Promise<void> {
    if (this.snap.recognizerMode === 'native') {
      await this.startNative();
    } else if (this.snap.recognizerMode === 'local') {
      void this.runLocal(++this.localRun);
    } else {
      this.startWeb();
    }
  }

  /** The program's own recogniser: one piece of speech after the other while streaming. What comes back after
   * a pause or an end is dropped: it may hold words said after the user stopped the voice. */
  private async runLocal(run: number): Promise<void> {
    while (run === this.localRun && this.snap.state === 'streaming') {
      let text: string;
      try {
        const heard = (await this.deps.invoke('dictate_test_transcribe', { durationSecs: LOCAL_PIECE_SECONDS })) as {
          text?: unknown;
        } | null;
        text = typeof heard?.text === 'string' ? heard.text : '';
      } catch (error) {
        if (run !== this.localRun) return;
        this.deps.log('[Corvane] local recognition failed:', error);
        return this.voiceFailed(`Corvane stopped listening: ${failureText(error)}`);
      }
      if (run !== this.localRun || this.snap.state !== 'streaming') return;
      this.piece(text, true);
    }
  }

  private stopRecognition() {
    this.localRun++;
    if (this.restartTimer !== null) clearTimeout(this.restartTimer);
    this.restartTimer = null;
    const web = this.web;
    this.web = null;
    if (web) {
      try {
        web.stop();
      } catch {
        // Ignored.
      }
    }
    if (this.nativeRunning || this.nativeUnlisten.length > 0) {
      this.nativeRunning = false;
      for (const unlisten of this.nativeUnlisten.splice(0)) {
        try {
          unlisten();
        } catch {
          // Ignored.
        }
      }
      this.deps.invoke('corvane_stop_native_speech').catch(() => {});
    }
  }

  private async startNative(): Promise<void> {
    this.nativeRunning = true;
    try {
      this.nativeUnlisten.push(
        await this.deps.listen('corvane://result', (payload) => {
          const p = (payload ?? {}) as { text?: unknown; isFinal?: unknown };
          if (typeof p.text === 'string') this.piece(p.text, p.isFinal === true);
        }),
      );
      this.nativeUnlisten.push(
        await this.deps.listen('corvane://error', (payload) => {
          const message = String((payload as { message?: unknown } | null)?.message ?? '');
          this.deps.log('[Corvane] native error:', message);
          this.set({ errorMessage: message });
        }),
      );
      await this.deps.invoke('corvane_start_native_speech');
    } catch (error) {
      const text = failureText(error);
      this.deps.log('[Corvane] failed to start native recognizer:', text);
      for (const unlisten of this.nativeUnlisten.splice(0)) unlisten();
      this.nativeRunning = false;
      this.set({
        errorMessage: `Native speech recognition failed: ${text}. Falling back to cloud recognition.`,
        recognizerMode: 'web',
      });
      if (this.snap.state === 'streaming') this.startWeb();
    }
  }

  private startWeb() {
    const Ctor = this.deps.recognizer();
    if (!Ctor) return this.voiceFailed('Speech recognition is not supported in this WebView.');
    if (this.web) {
      try {
        this.web.abort();
      } catch {
        // Ignored.
      }
    }
    const r = new Ctor();
    r.continuous = true;
    r.interimResults = true;
    r.lang = 'en-US';
    r.maxAlternatives = 1;
    r.onresult = (ev) => {
      if (this.web !== r) return;
      let interim = '';
      for (let i = ev.resultIndex; i < ev.results.length; i++) {
        const result = ev.results[i]!;
        const text = result[0]?.transcript ?? '';
        if (result.isFinal) {
          if (text.trim() !== '') this.piece(text, true);
        } else {
          interim += text;
        }
      }
      if (interim.trim() !== '') this.piece(interim, false);
    };
    r.onerror = (ev) => {
      if (ev.error === 'no-speech' || ev.error === 'aborted') return;
      this.deps.log('[Corvane] web speech error:', ev.error);
      if (this.web === r && (ev.error === 'not-allowed' || ev.error === 'service-not-allowed')) this.voiceFailed(MICROPHONE_DENIED);
    };
    r.onend = () => {
      if (this.web !== r || this.snap.state !== 'streaming') return;
      if (this.restartTimer !== null) clearTimeout(this.restartTimer);
      this.restartTimer = setTimeout(() => {
        this.restartTimer = null;
        if (this.web !== r || this.snap.state !== 'streaming') return;
        try {
          r.start();
        } catch {
          // A failing restart is ignored.
        }
      }, RESTART_DELAY_MS);
    };
    this.web = r;
    try {
      r.start();
    } catch (error) {
      this.deps.log('[Corvane] failed to start web recognizer:', error);
      this.voiceFailed('Could not start speech recognition.');
    }
  }
}
