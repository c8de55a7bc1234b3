import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createDictationController,
  PASTED_BEFORE_LOSS,
  SECURE_INPUT_TYPING,
  type DictationController,
  type DictationState,
} from './controller';
import { MODE_KEY } from './mode';
import { MODEL_MISSING_TEXT } from './model';

/** A native side whose commands answer from a table (a value, a function of the arguments, or a Deferred). */
function fakeSide() {
  const answers = new Map<string, unknown>();
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const handlers = new Map<string, (message: { payload: unknown }) => void>();
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push(args === undefined ? { cmd } : { cmd, args });
    const a = answers.get(cmd);
    if (a instanceof Deferred) return a.promise;
    if (typeof a === 'function') return a(args);
    return a;
  });
  const listen = vi.fn(async (event: string, handler: (message: { payload: unknown }) => void) => {
    handlers.set(event, handler);
    return () => {
      handlers.delete(event);
    };
  });
  return {
    answers,
    calls,
    invoke,
    listen,
    handlers,
    fire(event: string, payload: unknown = null) {
      handlers.get(event)!({ payload });
    },
    names: () => calls.map((c) => c.cmd),
    typed: () => calls.filter((c) => c.cmd === 'dictate_type_text').map((c) => c.args!.text),
  };
}

class Deferred<T = unknown> {
  resolve!: (value: T) => void;
  reject!: (error: unknown) => void;
  promise = new Promise<T>((resolve, reject) => {
    this.resolve = resolve;
    this.reject = reject;
  });
}

const fail = (error: unknown) => () => {
  throw error;
};

let side: ReturnType<typeof fakeSide>;
let c: DictationController;
let signedIn: boolean;
let token: string | null | Deferred<string | null>;
let readToken: ReturnType<typeof vi.fn>;
const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
const report = { breadcrumb: vi.fn(), exception: vi.fn(), message: vi.fn() };

async function make(mode?: string) {
  if (mode !== undefined) localStorage.setItem(MODE_KEY, mode);
  readToken = vi.fn(async () => (token instanceof Deferred ? token.promise : token));
  c = createDictationController({
    invoke: side.invoke as never,
    listen: side.listen,
    readToken: readToken as never,
    signedIn: () => signedIn,
    log,
    report,
  });
  await c.start();
  // What the start asks of the desktop is its own test's.
  side.calls.length = 0;
  return c;
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const state = () => c.status().state;

async function toggle() {
  side.fire('dictate://toggle');
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  side = fakeSide();
  signedIn = true;
  token = 'tok';
  side.answers.set('dictate_check_accessibility', true);
  side.answers.set('dictate_model_status', { available: true });
  side.answers.set('dictate_type_text', { typed: true, secure_input: false, skipped_self: false, error: null });
  for (const fn of [...Object.values(log), ...Object.values(report)]) fn.mockClear();
});
afterEach(() => {
  c?.stop();
  localStorage.clear();
  vi.useRealTimers();
});

describe('the engine', () => {
  it.each([
    ['standard', 'standard'],
    ['live', 'live'],
    ['cloud', 'cloud'],
    ['Cloud', 'standard'],
    ['native', 'standard'],
    ['', 'standard'],
  ])('a stored %j starts with %j', async (stored, mode) => {
    await make(stored);
    expect(c.status().mode).toBe(mode);
  });

  it('no stored value, or a storage that throws, gives "standard"; choosing writes the value exactly', async () => {
    await make();
    expect(c.status().mode).toBe('standard');
    c.chooseMode('cloud');
    expect(localStorage.getItem(MODE_KEY)).toBe('cloud');
    expect(c.status().mode).toBe('cloud');

    const broken = createDictationController({
      invoke: side.invoke as never,
      listen: side.listen,
      readToken: async () => null,
      signedIn: () => true,
      storage: () => {
        throw new Error('denied');
      },
    });
    expect(broken.status().mode).toBe('standard');
    broken.chooseMode('live');
    expect(broken.status().mode).toBe('live');
  });
});

describe('the toggle', () => {
  it('does nothing while nobody is signed in; other events are still handled', async () => {
    signedIn = false;
    await make();
    await toggle();
    side.fire('dictate://hotkey-conflict', 'HotKey already registered: Ctrl+Shift+Space');
    expect(side.calls).toEqual([]);
    expect(c.status()).toMatchObject({ state: 'idle', hotkeyConflict: true });
  });

  it('registers the events in order and stops at the first that fails', async () => {
    side.listen.mockImplementation(async (event: string) => {
      if (event === 'dictate://cancel') throw 'denied';
      return () => {};
    });
    await make();
    expect(side.listen.mock.calls.map((call) => call[0])).toEqual([
      'dictate://toggle',
      'dictate://hotkey-conflict',
      'dictate://cancel',
    ]);
    expect(log.error).toHaveBeenCalledWith('[dictate] failed to set up event listeners:', 'denied');
  });

  it.each([
    ['starting', 'dictate_check_accessibility'],
    ['transcribing', 'dictate_stop_and_paste'],
  ])('a second press while "%s" changes nothing', async (during, pending) => {
    await make();
    const gate = new Deferred();
    if (pending === 'dictate_stop_and_paste') {
      await toggle();
      expect(state()).toBe('recording');
    }
    side.answers.set(pending, gate);
    await toggle();
    expect(state()).toBe(during as DictationState);
    const before = side.calls.length;
    await toggle();
    await toggle();
    expect(side.calls.length).toBe(before);
    expect(state()).toBe(during);
  });

  it('a second press while the cloud begin reads the token changes nothing: one session starts', async () => {
    await make('cloud');
    token = new Deferred<string | null>();
    await toggle();
    await toggle();
    expect(readToken).toHaveBeenCalledTimes(1);
    token.resolve('tok');
    await flush();
    expect(side.calls.filter((call) => call.cmd === 'dictate_stream_start')).toEqual([
      { cmd: 'dictate_stream_start', args: { token: 'tok' } },
    ]);
    expect(state()).toBe('live-listening');
  });

  it('a second press while the native finish awaits its command toggles again; both end in "idle"', async () => {
    await make('live');
    await toggle();
    expect(state()).toBe('live-listening');
    const gate = new Deferred();
    side.answers.set('dictate_native_toggle', gate);
    side.fire('dictate://toggle');
    side.fire('dictate://toggle');
    gate.resolve(true);
    await flush();
    expect(side.names().filter((n) => n === 'dictate_native_toggle')).toHaveLength(3);
    expect(state()).toBe('idle');
  });
});

describe('the standard engine', () => {
  const text = 'hello world';
  it.each([
    ['nothing heard', '  \n', { pasted: false, secure_input: false }, 'idle', 'Nothing to paste', null],
    ['secure input with its text', text, { pasted: false, secure_input: true, error: 'Blocked' }, 'error', 'Blocked', text],
    ['secure input without one', text, { pasted: false, secure_input: true, error: null }, 'error', 'Secure Input is enabled', text],
    ['a failed paste', text, { pasted: false, secure_input: false, error: 'No focus' }, 'error', 'No focus', text],
    ['a failed paste without a text', text, { pasted: false, secure_input: false }, 'error', 'Paste failed', text],
    ['a paste', text, { pasted: true, secure_input: false, error: null, latency_ms: 90 }, 'idle', null, text],
  ])('%s', async (_name, heard, paste, end, message, last) => {
    await make();
    await toggle();
    expect(side.names()).toEqual(['dictate_check_accessibility', 'dictate_model_status', 'dictate_start']);
    expect(state()).toBe('recording');
    side.answers.set('dictate_stop_and_paste', { transcribe: { text: heard, samples: 100 }, paste });
    await toggle();
    expect(side.calls.at(-1)).toEqual({ cmd: 'dictate_stop_and_paste', args: { restoreClipboardMs: 500 } });
    expect(c.status()).toMatchObject({ state: end, errorMessage: message, lastTranscript: last });
  });

  it('a rejected transcription keeps the last transcript', async () => {
    await make();
    side.answers.set('dictate_stop_and_paste', { transcribe: { text: 'first' }, paste: { pasted: true } });
    await toggle();
    await toggle();
    side.answers.set('dictate_stop_and_paste', fail('Whisper model file not found'));
    await toggle();
    await toggle();
    expect(c.status()).toMatchObject({
      state: 'error',
      errorMessage: 'Transcription failed: Whisper model file not found',
      lastTranscript: 'first',
    });
    expect(report.exception).toHaveBeenCalledWith('Whisper model file not found', 'transcribe');
  });

  it.each([
    ['dictate_check_accessibility', false, 'permission-needed', 'Accessibility permission required to paste', 'needsAccessibility'],
    ['dictate_check_accessibility', fail('no'), 'error', 'Permission check failed: no', null],
    ['dictate_model_status', { available: false }, 'permission-needed', MODEL_MISSING_TEXT, 'needsModel'],
    ['dictate_model_status', fail('bad'), 'error', 'Model check failed: bad', null],
    ['dictate_start', fail('No foreground window'), 'error', 'Failed to start: No foreground window', null],
  ])('%s answering %j ends in %s', async (cmd, answer, end, message, flag) => {
    await make();
    side.answers.set(cmd, answer);
    await toggle();
    expect(c.status()).toMatchObject({ state: end, errorMessage: message });
    if (flag) expect(c.status()[flag as 'needsModel']).toBe(true);
  });

  it('an error is stale once the user has read it or a check of the model goes through', async () => {
    await make();
    side.answers.set('dictate_start', fail('No foreground window'));
    await toggle();
    expect(c.status()).toMatchObject({ state: 'error', errorMessage: 'Failed to start: No foreground window' });
    c.dismissError();
    expect(c.status()).toMatchObject({ state: 'idle', errorMessage: null });

    side.answers.set('dictate_model_status', fail('bad'));
    await toggle();
    expect(c.status().errorMessage).toBe('Model check failed: bad');
    side.answers.set('dictate_model_status', { available: true, path: '/m' });
    await c.checkModel();
    expect(c.status()).toMatchObject({ state: 'idle', errorMessage: null, model: 'available' });
  });

  it('with the model missing a later press checks again and ends in the same state', async () => {
    await make();
    side.answers.set('dictate_model_status', { available: false });
    await toggle();
    await toggle();
    expect(side.names().filter((n) => n === 'dictate_model_status')).toHaveLength(2);
    expect(c.status()).toMatchObject({ state: 'permission-needed', needsModel: true });
  });
});

describe('the standard begin', () => {
  it('asks the two checks at once; their answers are judged in order, the permission first', async () => {
    await make();
    const permission = new Deferred<boolean>();
    const model = new Deferred();
    side.answers.set('dictate_check_accessibility', permission);
    side.answers.set('dictate_model_status', model);
    await toggle();
    expect(side.names()).toEqual(['dictate_check_accessibility', 'dictate_model_status']);
    model.resolve({ available: false });
    permission.resolve(false);
    await flush();
    // The missing permission decides; the model's answer is not looked at, and nothing starts.
    expect(c.status()).toMatchObject({ state: 'permission-needed', needsAccessibility: true, needsModel: false });
    expect(side.names()).not.toContain('dictate_start');
  });

  it('a model check that fails after a refused permission is not reported', async () => {
    await make();
    side.answers.set('dictate_check_accessibility', fail('no'));
    side.answers.set('dictate_model_status', fail('bad'));
    await toggle();
    expect(c.status()).toMatchObject({ state: 'error', errorMessage: 'Permission check failed: no' });
  });
});

describe('a microphone that fails mid-dictation', () => {
  const lost = 'The microphone stopped during the dictation: The requested device is no longer available. For example, it has been unplugged.';
  it.each([
    ['what was heard is pasted', { transcribe: { text: 'hello' }, paste: { pasted: true } }, `${lost} ${PASTED_BEFORE_LOSS}`, 'hello'],
    ['nothing was heard', { transcribe: { text: ' ' }, paste: { pasted: false } }, lost, null],
    ['the paste fails too', { transcribe: { text: 'hello' }, paste: { pasted: false, error: 'No focus' } }, 'No focus', 'hello'],
  ])('ends the dictation at once: %s', async (_name, answer, message, last) => {
    await make();
    await toggle();
    expect(state()).toBe('recording');
    side.answers.set('dictate_stop_and_paste', answer);
    side.fire('dictate://microphone-lost', lost);
    await flush();
    expect(side.calls.at(-1)).toEqual({ cmd: 'dictate_stop_and_paste', args: { restoreClipboardMs: 500 } });
    expect(c.status()).toMatchObject({ state: 'error', errorMessage: message, lastTranscript: last });
  });

  it('a loss while the start is under way ends the dictation once it records; other states ignore it', async () => {
    await make();
    const started = new Deferred();
    side.answers.set('dictate_start', started);
    side.answers.set('dictate_stop_and_paste', { transcribe: { text: '' }, paste: { pasted: false } });
    await toggle();
    side.fire('dictate://microphone-lost', lost);
    started.resolve({ pid: 1 });
    await flush();
    expect(side.names().at(-1)).toBe('dictate_stop_and_paste');
    expect(c.status()).toMatchObject({ state: 'error', errorMessage: lost });
    side.calls.length = 0;
    side.fire('dictate://microphone-lost', lost);
    await flush();
    expect(side.calls).toEqual([]);
  });
});

describe('what the desktop gives dictation', () => {
  it('a hotkey conflict from before the page started is asked for at the start, and cleared once the hotkey is free', async () => {
    side.answers.set('dictate_desktop', { hotkey_conflict: 'HotKey already registered: Ctrl+Shift+Space', system_voice_typing: true });
    await make();
    expect(c.status()).toMatchObject({ hotkeyConflict: true, nativeAvailable: true });
    side.fire('dictate://hotkey-registered');
    expect(c.status().hotkeyConflict).toBe(false);
    side.fire('dictate://hotkey-conflict', 'HotKey already registered: Ctrl+Shift+Space');
    expect(c.status().hotkeyConflict).toBe(true);
  });

  it('asks once the events are registered, so that no conflict falls between them', async () => {
    const order: string[] = [];
    side.listen.mockImplementation(async (event: string) => {
      order.push(event);
      return () => {};
    });
    side.invoke.mockImplementation(async (cmd: string) => {
      order.push(cmd);
      return { hotkey_conflict: null, system_voice_typing: true };
    });
    await make();
    expect(order.at(-1)).toBe('dictate_desktop');
    expect(order.slice(0, -1)).toContain('dictate://hotkey-conflict');
    expect(c.status().hotkeyConflict).toBe(false);
  });

  it('without voice typing of its own the Native engine is not offered: a stored one gives Standard, and it cannot be chosen', async () => {
    side.answers.set('dictate_desktop', { hotkey_conflict: null, system_voice_typing: false });
    await make('live');
    expect(c.status()).toMatchObject({ mode: 'standard', nativeAvailable: false });
    c.chooseMode('live');
    expect(c.status().mode).toBe('standard');
    c.chooseMode('cloud');
    expect(c.status().mode).toBe('cloud');
  });

  it('a failed question changes nothing', async () => {
    side.answers.set('dictate_desktop', fail('Command dictate_desktop not found'));
    await make('live');
    expect(c.status()).toMatchObject({ mode: 'live', nativeAvailable: true, hotkeyConflict: false });
  });
});

describe('the speech model', () => {
  /** The download's progress channel, as the controller opened it. */
  let channel: ((message: unknown) => void) | null;
  let closed: number;
  async function makeWithChannel() {
    channel = null;
    closed = 0;
    c = createDictationController({
      invoke: side.invoke as never,
      listen: side.listen,
      readToken: async () => 'tok',
      signedIn: () => true,
      log,
      report,
      openChannel: <T,>(fn: (m: T) => void) => {
        channel = fn as (m: unknown) => void;
        return { id: 9, close: () => closed++ };
      },
    });
    await c.start();
  }

  it.each([
    [{ available: true, path: '/r/ggml-base.en.bin' }, 'available'],
    [{ available: false, path: '/r/ggml-base.en.bin' }, 'missing'],
    [null, 'missing'],
    [fail('resource folder unknown'), 'unknown'],
  ])('a check answering %j: %s', async (answer, model) => {
    await makeWithChannel();
    expect(c.status().model).toBe('checking');
    side.answers.set('dictate_model_status', answer);
    await c.checkModel();
    expect(c.status().model).toBe(model);
  });

  it('a download reports its progress, is joined by a second call, and lets a waiting dictation begin', async () => {
    await makeWithChannel();
    side.answers.set('dictate_model_status', { available: false });
    await toggle();
    expect(c.status()).toMatchObject({ state: 'permission-needed', needsModel: true, model: 'missing' });
    const answer = new Deferred();
    side.answers.set('dictate_model_download', answer);
    const first = c.downloadModel();
    const second = c.downloadModel();
    expect(side.calls.filter((x) => x.cmd === 'dictate_model_download')).toEqual([
      { cmd: 'dictate_model_download', args: { onProgress: 9 } },
    ]);
    let changes = 0;
    c.subscribe(() => changes++);
    // Only what the banner would draw differently is a change: a new percent.
    for (const received of [1_000, 2_000, 1_500_000, 1_600_000, 3_000_000]) channel!({ received, total: 100_000_000 });
    channel!({ bogus: true });
    expect(changes).toBe(3);
    expect(c.status().modelDownload).toEqual({ received: 3_000_000, total: 100_000_000 });
    answer.resolve({ available: true, path: '/data/models/ggml-base.en.bin' });
    await Promise.all([first, second]);
    expect(c.status()).toMatchObject({
      state: 'idle',
      errorMessage: null,
      needsModel: false,
      model: 'available',
      modelPath: '/data/models/ggml-base.en.bin',
      modelDownload: null,
    });
    expect(closed).toBe(1);
  });

  it('a failed download says why under its prefix; the next one starts again and clears it', async () => {
    await makeWithChannel();
    side.answers.set('dictate_model_download', fail('Speech model download failed: checksum mismatch'));
    await c.downloadModel();
    expect(c.status()).toMatchObject({ modelDownload: null, modelError: 'Speech model download failed: checksum mismatch' });
    side.answers.set('dictate_model_download', fail('No space left on device'));
    await c.downloadModel();
    expect(c.status().modelError).toBe('Speech model download failed: No space left on device');
    side.answers.set('dictate_model_download', { available: true });
    await c.downloadModel();
    expect(c.status()).toMatchObject({ modelError: null, model: 'available' });
    expect(side.names().filter((n) => n === 'dictate_model_download')).toHaveLength(3);
  });
});

describe('recovery after an error', () => {
  it.each([
    ['standard', ['dictate_live_stop', 'dictate_cancel'], 250, 'dictate_check_accessibility'],
    ['cloud', ['dictate_stream_stop'], 150, 'dictate_stream_start'],
    ['live', [], 0, 'dictate_check_accessibility'],
  ])('%s: stops %j and begins again %i ms later', async (mode, stops, delay, first) => {
    await make(mode);
    side.fire('dictate-live://error', { reason: 'network' });
    expect(state()).toBe('error');
    for (const cmd of stops) side.answers.set(cmd, fail('already stopped'));
    await toggle();
    expect(side.names().slice(0, stops.length)).toEqual(stops);
    if (delay > 0) {
      expect(side.names()).toEqual(stops);
      expect(state()).toBe('starting');
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(side.names()).toEqual(stops);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(side.names()[stops.length]).toBe(first);
  });
});

describe('the cloud engine', () => {
  async function listening() {
    await make('cloud');
    await toggle();
    expect(state()).toBe('live-listening');
  }
  const result = async (text: string, isFinal = false) => {
    side.fire('dictate-live://result', { text, isFinal });
    await flush();
  };

  it.each([
    [
      'a growing partial types only its new end; a final and the next segment follow it',
      [['hello wor'], ['hello world'], ['hello world.', true], ['how']],
      ['hello wor', 'ld', '.', 'how'],
    ],
    [
      'changed words are not typed again; the next result types from the changed text',
      [['I scream'], ['ice cream'], ['ice cream cone']],
      ['I scream', ' cone'],
    ],
  ] as const)('%s', async (_name, results, typed) => {
    await listening();
    for (const [text, isFinal] of results) await result(text, isFinal ?? false);
    expect(side.typed()).toEqual(typed);
  });

  it('types one chunk at a time, in order', async () => {
    await listening();
    const first = new Deferred();
    side.answers.set('dictate_type_text', first);
    await result('one');
    await result('one two');
    await result('one two three');
    expect(side.typed()).toEqual(['one']);
    side.answers.set('dictate_type_text', { typed: true });
    first.resolve({ typed: true });
    await flush();
    expect(side.typed()).toEqual(['one', ' two', ' three']);
  });

  it('a failed typing call with chunks queued loses no text: the next result types it all again', async () => {
    await listening();
    const first = new Deferred();
    side.answers.set('dictate_type_text', first);
    await result('hello');
    await result('hello wor');
    await result('hello world');
    side.answers.set('dictate_type_text', { typed: true });
    first.resolve({ typed: false, secure_input: false, skipped_self: false, error: 'no keyboard' });
    await flush();
    expect(side.typed()).toEqual(['hello']);
    expect(log.warn).toHaveBeenCalledWith('[dictate/live] type_text failed:', 'no keyboard');
    await result('hello world!');
    expect(side.typed()).toEqual(['hello', 'hello world!']);
  });

  it('a rejected typing call counts as no result; secure input shows its text and typing goes on', async () => {
    await listening();
    side.answers.set('dictate_type_text', fail('task gone'));
    await result('a');
    expect(log.warn).toHaveBeenCalledWith('[dictate/live] type_text invocation failed:', 'task gone');
    side.answers.set('dictate_type_text', { typed: false, secure_input: true });
    await result('ab');
    expect(side.typed()).toEqual(['a', 'ab']);
    expect(c.status()).toMatchObject({ state: 'error', errorMessage: SECURE_INPUT_TYPING });
  });

  it('no token: "Sign in to use Cloud dictation."; a refused start shows its text', async () => {
    await make('cloud');
    token = null;
    await toggle();
    expect(c.status()).toMatchObject({ state: 'error', errorMessage: 'Sign in to use Cloud dictation.' });
    token = 'tok';
    side.answers.set('dictate_stream_start', fail('A dictation session is already running'));
    await toggle();
    await vi.advanceTimersByTimeAsync(150);
    expect(c.status()).toMatchObject({
      state: 'error',
      errorMessage: 'Failed to start cloud dictation: A dictation session is already running',
    });
  });

  it('the finish stops the stream and ends in "idle" even when the stop fails; queued chunks are still typed', async () => {
    await listening();
    const first = new Deferred();
    side.answers.set('dictate_type_text', first);
    await result('one');
    await result('one two');
    side.answers.set('dictate_stream_stop', fail('poisoned lock: another task failed inside'));
    await toggle();
    expect(state()).toBe('idle');
    expect(log.error).toHaveBeenCalledWith('[dictate] cloud dictation stop failed:', 'poisoned lock: another task failed inside');
    side.answers.set('dictate_type_text', { typed: true });
    first.resolve({ typed: true });
    await flush();
    expect(side.typed()).toEqual(['one', ' two']);
    await result('one two three');
    expect(side.typed()).toEqual(['one', ' two']);
  });

  it("a new session after a finish: the old drain still types the last session's chunks, and the new typed text is its own", async () => {
    await listening();
    const first = new Deferred();
    side.answers.set('dictate_type_text', first);
    await result('one');
    await result('one two');
    await toggle();
    await toggle();
    expect(state()).toBe('live-listening');
    side.answers.set('dictate_type_text', { typed: true });
    await result('new');
    first.resolve({ typed: true });
    await flush();
    expect(side.typed()).toEqual(['one', 'new', ' two']);
    await result('new words');
    expect(side.typed().at(-1)).toBe(' words');
  });

  it('a cancel empties the queue; an older drain that answers afterwards touches nothing', async () => {
    await listening();
    const first = new Deferred();
    side.answers.set('dictate_type_text', first);
    await result('one');
    await result('one two');
    side.fire('dictate://cancel');
    await flush();
    // The HUD's cancel ends the stream too, so that the next press starts a new session.
    expect(side.names().slice(-3)).toEqual(['dictate_cancel', 'dictate_live_stop', 'dictate_stream_stop']);
    expect(state()).toBe('idle');
    first.resolve({ typed: true });
    await flush();
    expect(side.typed()).toEqual(['one']);
  });
});

describe('stream errors', () => {
  it.each([
    [{ reason: 'session_limit' }, 'Session ended at the 10-minute limit.'],
    [{ reason: 'daily_limit_reached', message: 'x' }, 'Daily dictation limit reached — try again tomorrow.'],
    [{ reason: 'network' }, "Couldn't reach the dictation service."],
    [{ reason: 'network', message: 'connection refused' }, 'connection refused'],
    [{ reason: 'unknown', message: 'bad frame' }, 'bad frame'],
    [{ reason: 'overloaded' }, 'overloaded'],
    [{ message: 'Recognizer busy' }, 'Recognizer busy'],
    [{}, 'Unknown error'],
  ])('%j shows %j', async (payload, text) => {
    await make();
    side.fire('dictate-live://error', payload);
    expect(c.status()).toMatchObject({ state: 'error', errorMessage: text });
  });

  it.each(['No speech detected', 'error 1110', 'Request CANCELED'])('%j without a reason is ignored', async (message) => {
    await make();
    side.fire('dictate-live://error', { message });
    expect(state()).toBe('idle');
    expect(log.log).toHaveBeenCalledWith('[dictate/live] ignoring transient recognizer error:', message);
  });
});

describe('the live engine', () => {
  it('finals restart the segment at most once in 1.2 s; a failed restart falls back to a full restart', async () => {
    vi.setSystemTime(100_000);
    await make('live');
    await toggle();
    expect(state()).toBe('live-listening');
    const final = (text: string) => side.fire('dictate-live://result', { text, isFinal: true });
    const restarts = () => side.names().filter((n) => n === 'dictate_live_restart_segment').length;
    final('hello');
    await vi.advanceTimersByTimeAsync(1_000);
    final('hello there');
    expect(restarts()).toBe(1);
    await vi.advanceTimersByTimeAsync(200);
    side.answers.set('dictate_live_restart_segment', fail('no session'));
    side.answers.set('dictate_live_start', fail('Live mode is only supported on macOS in v1'));
    final('hello there again');
    expect(restarts()).toBe(2);
    await vi.advanceTimersByTimeAsync(250);
    expect(side.names().filter((n) => n !== 'dictate_type_text').slice(-3)).toEqual([
      'dictate_live_restart_segment',
      'dictate_live_stop',
      'dictate_live_start',
    ]);
    expect(report.exception).toHaveBeenCalledWith('Live mode is only supported on macOS in v1', 'live-restart-fallback');
    // The failed fallback does not hold the next restart back.
    final('more');
    expect(restarts()).toBe(3);
    await flush();
    // Each restart commits the typed text with a blank; results then repeat the segment base, which is cut off.
    expect(side.typed()).toEqual(['hello', ' ', ' there', ' again', ' ', 'more', ' ']);
  });
});

describe('a desktop without voice typing', () => {
  it('the refusal shows as the error, kept until another engine is chosen', async () => {
    const refusal = 'This desktop has no voice typing of its own: choose the Standard or the Cloud engine';
    side.answers.set('dictate_native_toggle', fail(refusal));
    await make('live');
    await toggle();
    expect(c.status()).toMatchObject({ state: 'error', errorMessage: `Failed to start dictation: ${refusal}` });
    // Pressing again tries again and is refused again.
    await toggle();
    expect(side.names().filter((n) => n === 'dictate_native_toggle')).toHaveLength(2);
    expect(state()).toBe('error');
    c.chooseMode('standard');
    expect(c.status()).toMatchObject({ mode: 'standard', state: 'idle', errorMessage: null });
  });
});

describe('the warm-up', () => {
  it('is made once, 30 s after the start, signed in or not', async () => {
    signedIn = false;
    await make();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(side.names()).toEqual([]);
    side.answers.set('dictate_warmup_model', fail('Warmup task panicked: x'));
    await vi.advanceTimersByTimeAsync(1);
    expect(side.names()).toEqual(['dictate_warmup_model']);
    expect(log.warn).toHaveBeenCalledWith('[dictate] warmup failed:', 'Warmup task panicked: x');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(side.names()).toEqual(['dictate_warmup_model']);
  });

  it('is not made when the controller ends first', async () => {
    await make();
    c.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(side.names()).toEqual([]);
  });
});
