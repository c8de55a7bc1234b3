import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  codeInput,
  LOCAL_MODEL_MISSING,
  LOCAL_PIECE_SECONDS,
  relayUrlOf,
  RelaySession,
  type RelayDeps,
  type RelaySocket,
  type WebRecognizer,
} from './relaySession';

class FakeSocket implements RelaySocket {
  readyState = 0;
  sent: { type: string; payload: Record<string, unknown> }[] = [];
  closed = false;
  onopen: RelaySocket['onopen'] = null;
  onmessage: RelaySocket['onmessage'] = null;
  onerror: RelaySocket['onerror'] = null;
  onclose: RelaySocket['onclose'] = null;
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    this.readyState = 3;
    this.onclose?.({});
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(message: unknown) {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
  types() {
    return this.sent.map((m) => m.type);
  }
}

class FakeRecognizer implements WebRecognizer {
  static made: FakeRecognizer[] = [];
  continuous = false;
  interimResults = false;
  lang = '';
  maxAlternatives = 0;
  onresult: WebRecognizer['onresult'] = null;
  onerror: WebRecognizer['onerror'] = null;
  onend: WebRecognizer['onend'] = null;
  starts = 0;
  stops = 0;
  aborts = 0;
  constructor() {
    FakeRecognizer.made.push(this);
  }
  start() {
    this.starts++;
  }
  stop() {
    this.stops++;
  }
  abort() {
    this.aborts++;
  }
  result(resultIndex: number, results: [string, boolean][]) {
    this.onresult?.({ resultIndex, results: results.map(([t, isFinal]) => ({ isFinal, 0: { transcript: t } })) });
  }
}

let sockets: FakeSocket[];
let token: string | null;
let clock: number;
let deps: RelayDeps;
const socket = () => sockets.at(-1)!;
const recognizer = () => FakeRecognizer.made.at(-1)!;

function make(change: Partial<RelayDeps> = {}) {
  deps = {
    relayUrl: 'wss://api.example/ws/corvane/device',
    getToken: () => token,
    openSocket: vi.fn(() => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    }),
    invoke: vi.fn(async (cmd: string) => {
      if (cmd === 'corvane_native_available') return false;
      if (cmd === 'corvane_start_native_speech') throw 'Native speech recognition is not yet implemented on this platform.';
      return null;
    }),
    listen: vi.fn(async () => () => {}),
    recognizer: () => FakeRecognizer,
    probeMicrophone: async () => {},
    forceWeb: () => null,
    now: () => clock,
    log: vi.fn(),
    onChange: () => {},
    ...change,
  };
  return new RelaySession(deps);
}

/** A session paired to the extension, its recogniser chosen. */
async function paired(change: Partial<RelayDeps> = {}) {
  const s = make(change);
  await s.detect();
  s.pair('123456');
  socket().open();
  socket().receive({ type: 'paired', payload: { device_name: 'Editor' } });
  return s;
}

beforeEach(() => {
  vi.useFakeTimers();
  sockets = [];
  token = 'tok';
  clock = 1_000;
  FakeRecognizer.made = [];
});
afterEach(() => vi.useRealTimers());

describe('pairing', () => {
  it.each([
    ['12a3b4c5d6', '123456'],
    ['1234567', '123456'],
    ['12 345', '12345'],
  ])('the code input keeps %j as %j', (typed, kept) => expect(codeInput(typed)).toBe(kept));

  it('the relay is on the service origin with ws for http', () => {
    expect(relayUrlOf('https://api.tallowick.example')).toBe('wss://api.tallowick.example/ws/corvane/device');
    expect(relayUrlOf('http://127.0.0.1:8080')).toBe('ws://127.0.0.1:8080/ws/corvane/device');
  });

  it.each([
    ['12345', 'tok', 'Pairing code must be 6 digits.'],
    ['12345a', 'tok', 'Pairing code must be 6 digits.'],
    ['123456', null, 'Sign in to Tallowick first.'],
  ])('pairing %j with token %j fails with %j and opens no socket', (code, t, message) => {
    token = t;
    const s = make();
    s.pair(code);
    expect(s.snapshot).toMatchObject({ state: 'error', errorMessage: message });
    expect(deps.openSocket).not.toHaveBeenCalled();
  });

  it('sends the pair request on open; "paired" without a name reads VS Code; a failing open is reported', () => {
    const s = make();
    s.pair(' 123456 ');
    expect(s.snapshot.state).toBe('connecting');
    socket().open();
    expect(s.snapshot.state).toBe('pairing');
    expect(socket().sent).toEqual([
      { type: 'pair_request', payload: { code: '123456', token: 'tok', device_name: 'Desktop', source: 'desktop' } },
    ]);
    socket().receive({ type: 'paired', payload: {} });
    expect(s.snapshot).toMatchObject({ state: 'connected', pairedTo: 'VS Code' });

    const t = make({
      openSocket: () => {
        throw new Error('bad URL');
      },
    });
    t.pair('123456');
    expect(t.snapshot).toMatchObject({ state: 'error', errorMessage: "Couldn't open relay: bad URL" });
  });

  it('a relay error without a message reads "Pairing failed." and closes; the close keeps the error', () => {
    const s = make();
    s.pair('123456');
    socket().open();
    socket().receive({ type: 'error', payload: {} });
    expect(socket().closed).toBe(true);
    expect(s.snapshot).toMatchObject({ state: 'error', errorMessage: 'Pairing failed.' });
  });

  it('a socket error gives the error state; a close while connected goes idle; junk is ignored', () => {
    const s = make();
    s.pair('123456');
    socket().open();
    socket().receive('not json');
    socket().receive({ type: 'weird', payload: {} });
    socket().receive({ type: 'paired', payload: { device_name: 'Ed' } });
    expect(s.snapshot.state).toBe('connected');
    socket().close();
    expect(s.snapshot).toMatchObject({ state: 'idle', pairedTo: null });
    s.pair('123456');
    socket().onerror?.({});
    expect(s.snapshot).toMatchObject({ state: 'error', errorMessage: 'Relay connection error.' });
  });
});

describe('relay messages by state', () => {
  it('"resume" while connected changes nothing; "pause" moves to paused and the main action resumes', async () => {
    const s = await paired();
    socket().receive({ type: 'command', payload: { action: 'resume' } });
    expect(s.snapshot.state).toBe('connected');
    expect(FakeRecognizer.made).toHaveLength(0);
    socket().receive({ type: 'command', payload: { action: 'pause' } });
    expect(s.snapshot.state).toBe('paused');
    s.resume();
    expect(s.snapshot.state).toBe('streaming');
    expect(recognizer().starts).toBe(1);
    expect(socket().types()).toEqual(['pair_request', 'resume']);
  });

  it('commands from the relay are not echoed; "end" and status "ended" stop and close', async () => {
    const s = await paired();
    await s.startStreaming();
    socket().receive({ type: 'command', payload: { action: 'pause' } });
    expect(recognizer().stops).toBe(1);
    socket().receive({ type: 'command', payload: { action: 'resume' } });
    expect(s.snapshot.state).toBe('streaming');
    socket().receive({ type: 'status', payload: { status: 'busy' } });
    expect(s.snapshot.state).toBe('streaming');
    socket().receive({ type: 'command', payload: { action: 'end' } });
    expect(s.snapshot).toMatchObject({ state: 'idle', pairedTo: null });
    expect(socket().closed).toBe(true);
    expect(socket().types()).toEqual(['pair_request']);

    const t = await paired();
    socket().receive({ type: 'status', payload: { status: 'ended' } });
    expect(t.snapshot.state).toBe('idle');
    expect(socket().closed).toBe(true);
  });

  it('the user pauses, resumes and ends; leaving the page sends no "end"', async () => {
    const s = await paired();
    await s.startStreaming();
    s.pause();
    s.resume();
    s.end();
    expect(socket().types()).toEqual(['pair_request', 'pause', 'resume', 'end']);
    expect(s.snapshot).toMatchObject({ state: 'idle', transcript: '', partial: '', pairedTo: null, errorMessage: null });

    const t = await paired();
    await t.startStreaming();
    t.dispose();
    expect(socket().closed).toBe(true);
    expect(socket().types()).toEqual(['pair_request']);
    expect(recognizer().stops).toBe(1);
  });

  it('a refused microphone keeps the pairing and says so; the next start that works clears it', async () => {
    let refuse = true;
    const s = await paired({ probeMicrophone: async () => (refuse ? Promise.reject(new Error('NotAllowedError')) : undefined) });
    await s.startStreaming();
    expect(s.snapshot).toMatchObject({ state: 'connected', pairedTo: 'Editor', errorMessage: 'Microphone permission denied.' });
    expect(socket().closed).toBe(false);
    refuse = false;
    await s.startStreaming();
    expect(s.snapshot).toMatchObject({ state: 'streaming', errorMessage: null });
  });

  it('a recogniser refused while streaming pauses the voice, tells the extension, and keeps the pairing', async () => {
    const s = await paired();
    await s.startStreaming();
    recognizer().onerror?.({ error: 'not-allowed' });
    expect(s.snapshot).toMatchObject({ state: 'paused', errorMessage: 'Microphone permission denied.' });
    expect(socket().types()).toEqual(['pair_request', 'pause']);
    s.resume();
    expect(s.snapshot).toMatchObject({ state: 'streaming', errorMessage: null });
  });
});

describe('speech', () => {
  it('interim and final pieces are sent with a fresh segment id each, also within one millisecond', async () => {
    const s = await paired();
    await s.startStreaming();
    const r = recognizer();
    expect([r.continuous, r.interimResults, r.lang, r.maxAlternatives]).toEqual([true, true, 'en-US', 1]);
    r.result(0, [[' hello ', false], ['wor', false]]);
    expect(s.snapshot.partial).toBe('hello wor');
    r.result(0, [['hello world ', true], ['  ', false]]);
    clock = 1_005;
    r.result(1, [['x', true], ['next', true]]);
    expect(s.snapshot).toMatchObject({ transcript: 'hello world next', partial: '' });
    const transcripts = socket().sent.filter((m) => m.type === 'transcript').map((m) => m.payload);
    expect(transcripts.map((p) => [p.text, p.is_final])).toEqual([
      ['hello wor', false],
      ['hello world', true],
      ['next', true],
    ]);
    const ids = transcripts.map((p) => p.segment_id);
    expect(ids).toEqual(['seg_1000', 'seg_1001', 'seg_1005']);
  });

  it('restarts 200 ms after the recogniser ends while streaming; "no-speech" changes nothing; stopping cancels', async () => {
    const s = await paired();
    await s.startStreaming();
    const r = recognizer();
    r.onerror?.({ error: 'no-speech' });
    expect(s.snapshot.state).toBe('streaming');
    r.onend?.({});
    await vi.advanceTimersByTimeAsync(199);
    expect(r.starts).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.starts).toBe(2);
    r.onend?.({});
    s.pause();
    await vi.advanceTimersByTimeAsync(500);
    expect(r.starts).toBe(2);
    r.onerror?.({ error: 'not-allowed' });
    expect(deps.log).toHaveBeenCalledWith('[Corvane] web speech error:', 'not-allowed');
  });

  it('a forced web recogniser the web view lacks, or one that will not start: the texts of each, the pairing kept', async () => {
    let s = await paired({ recognizer: () => undefined, forceWeb: () => '1' });
    await s.startStreaming();
    expect(s.snapshot).toMatchObject({ state: 'connected', errorMessage: 'Speech recognition is not supported in this WebView.' });

    class Refusing extends FakeRecognizer {
      override start() {
        throw new Error('busy');
      }
    }
    s = await paired({ recognizer: () => Refusing });
    await s.startStreaming();
    expect(s.snapshot).toMatchObject({ state: 'connected', errorMessage: 'Could not start speech recognition.' });
    socket().receive({ type: 'command', payload: { action: 'pause' } });
    s.resume();
    expect(s.snapshot).toMatchObject({ state: 'paused', errorMessage: 'Could not start speech recognition.' });
    expect(socket().types()).toEqual(['pair_request']);
  });

  it('the forced web recogniser asks nothing; a native recogniser that fails to start falls back to web', async () => {
    let s = make({ forceWeb: () => '1' });
    await s.detect();
    expect(s.snapshot.recognizerMode).toBe('web');
    expect(deps.invoke).not.toHaveBeenCalled();

    s = await paired({
      invoke: vi.fn(async (cmd: string) => {
        if (cmd === 'corvane_native_available') return true;
        if (cmd === 'corvane_start_native_speech') throw 'Native speech recognition is not yet implemented on this platform.';
        return null;
      }),
    });
    expect(s.snapshot.recognizerMode).toBe('native');
    await s.startStreaming();
    expect(deps.listen).toHaveBeenCalledWith('corvane://result', expect.any(Function));
    expect(s.snapshot).toMatchObject({
      state: 'streaming',
      recognizerMode: 'web',
      errorMessage:
        'Native speech recognition failed: Native speech recognition is not yet implemented on this platform.. Falling back to cloud recognition.',
    });
    expect(recognizer().starts).toBe(1);
  });

  it('a failing detection logs and uses the web recogniser', async () => {
    const s = make({ invoke: vi.fn(async () => Promise.reject('nope')) });
    await s.detect();
    expect(s.snapshot.recognizerMode).toBe('web');
    expect(deps.log).toHaveBeenCalledWith('[Corvane] native detection failed:', 'nope');
  });
});

describe("the program's own recogniser, where the web view has none", () => {
  /** The commands of local recognition: the model's status, the microphone check and one piece of speech each. */
  function local(answers: { model?: unknown; mic?: () => unknown } = {}) {
    const pieces: { resolve: (text: string) => void; reject: (error: unknown) => void }[] = [];
    const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === 'corvane_native_available') return false;
      if (cmd === 'dictate_model_status') return answers.model ?? { available: true, loaded: false, path: '/m', size_bytes: 1 };
      if (cmd === 'dictate_test_mic') return answers.mic ? answers.mic() : null;
      if (cmd === 'dictate_test_transcribe') {
        expect(args).toEqual({ durationSecs: LOCAL_PIECE_SECONDS });
        return new Promise((resolve, reject) => pieces.push({ resolve: (text) => resolve({ text }), reject }));
      }
      return null;
    });
    return { invoke, pieces, change: { invoke, recognizer: () => undefined } satisfies Partial<RelayDeps> };
  }
  const transcripts = () => socket().sent.filter((m) => m.type === 'transcript').map((m) => [m.payload.text, m.payload.is_final]);

  it('is chosen without a web recogniser; hears piece after piece and sends each as final text', async () => {
    const l = local();
    const s = await paired(l.change);
    expect(s.snapshot.recognizerMode).toBe('local');
    await s.startStreaming();
    expect(s.snapshot.state).toBe('streaming');
    expect(l.invoke.mock.calls.map((c) => c[0])).toEqual(['corvane_native_available', 'dictate_model_status', 'dictate_test_mic', 'dictate_test_transcribe']);
    l.pieces[0]!.resolve(' hello world ');
    await vi.waitFor(() => expect(l.pieces).toHaveLength(2));
    l.pieces[1]!.resolve('   ');
    await vi.waitFor(() => expect(l.pieces).toHaveLength(3));
    l.pieces[2]!.resolve('again');
    await vi.waitFor(() => expect(l.pieces).toHaveLength(4));
    expect(s.snapshot.transcript).toBe('hello world again');
    expect(transcripts()).toEqual([
      ['hello world', true],
      ['again', true],
    ]);
  });

  it('a piece that answers after a pause is dropped, and a resume hears anew', async () => {
    const l = local();
    const s = await paired(l.change);
    await s.startStreaming();
    s.pause();
    l.pieces[0]!.resolve('said after the pause');
    await vi.advanceTimersByTimeAsync(0);
    expect(transcripts()).toEqual([]);
    expect(l.pieces).toHaveLength(1);
    s.resume();
    expect(l.pieces).toHaveLength(2);
    expect(socket().types()).toEqual(['pair_request', 'pause', 'resume']);
  });

  it.each([
    ['no speech model', { model: { available: false } }, LOCAL_MODEL_MISSING],
    ['a microphone that cannot be opened', { mic: () => Promise.reject('No input device available') }, "Tallowick couldn't use the microphone: No input device available"],
  ])('%s keeps the pairing and says why', async (_, answers, message) => {
    const l = local(answers);
    const s = await paired(l.change);
    await s.startStreaming();
    expect(s.snapshot).toMatchObject({ state: 'connected', errorMessage: message, pairedTo: 'Editor' });
    expect(l.pieces).toHaveLength(0);
    expect(socket().types()).toEqual(['pair_request']);
  });

  it('a piece that fails pauses with the reason, tells the extension, and keeps the pairing', async () => {
    const l = local();
    const s = await paired(l.change);
    await s.startStreaming();
    l.pieces[0]!.reject('Audio capture already running');
    await vi.waitFor(() => expect(s.snapshot.state).toBe('paused'));
    expect(s.snapshot.errorMessage).toBe('Corvane stopped listening: Audio capture already running');
    expect(socket().types()).toEqual(['pair_request', 'pause']);
    expect(socket().closed).toBe(false);
  });
});
