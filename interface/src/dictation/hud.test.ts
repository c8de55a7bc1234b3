import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clockText, createHud, HUD_POLL_MS, litBars, streamLabel, type HudModel } from './hud';

describe('what the HUD shows', () => {
  it.each([
    [0, 0],
    [0.1, 11],
    [0.2, 22],
    [0.25, 28],
    [0.9, 28],
    [-1, 0],
    [Number.NaN, 0],
  ])('level %d lights %d bars', (level, lit) => expect(litBars(level)).toBe(lit));

  it.each([
    [0, '0:00'],
    [7_400, '0:07'],
    [59_999, '0:59'],
    [60_000, '1:00'],
    [600_000, '10:00'],
    [723_000, '12:03'],
  ])('%d ms reads %s', (ms, text) => expect(clockText(ms)).toBe(text));

  it('a stream text of 60 is shown whole, one of 61 as "…" and its last 58; an empty one as "Listening…"', () => {
    const sixty = 'x'.repeat(59) + 'y';
    expect(streamLabel(sixty)).toBe(sixty);
    const long = 'a' + sixty;
    expect(streamLabel(long)).toBe(`…${long.slice(3)}`);
    expect(streamLabel(long)).toHaveLength(59);
    expect(streamLabel('')).toBe('Listening…');
  });
});

describe('the HUD state', () => {
  let answers: Map<string, unknown>;
  let calls: string[];
  let handlers: Map<string, (m: { payload: unknown }) => void>;
  let hud: HudModel;

  const fire = (event: string, payload: unknown = null) => handlers.get(event)!({ payload });
  const tick = (ms = HUD_POLL_MS) => vi.advanceTimersByTimeAsync(ms);

  async function start(visible: unknown = true) {
    answers.set('plugin:window|is_visible', visible);
    hud = createHud({
      invoke: async (cmd: string) => {
        calls.push(cmd);
        const a = answers.get(cmd);
        if (typeof a === 'function') return a();
        return a as never;
      },
      listen: async (event, handler) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
    });
    hud.start();
    await vi.advanceTimersByTimeAsync(0);
  }

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    answers = new Map<string, unknown>([
      ['dictate_is_active', true],
      ['dictate_current_rms', 0.1],
      ['dictate_current_duration_ms', 7_400],
    ]);
    calls = [];
    handlers = new Map();
  });
  afterEach(() => {
    hud.stop();
    vi.useRealTimers();
  });

  it('polls while shown: the meter and clock while active, "transcribing" once not', async () => {
    await start();
    expect(hud.state()).toMatchObject({ view: 'recording', level: 0.1, duration: 7_400 });
    calls.length = 0;
    await tick();
    expect(calls).toEqual(['dictate_is_active', 'dictate_current_rms', 'dictate_current_duration_ms']);
    answers.set('dictate_is_active', false);
    await tick();
    expect(hud.state().view).toBe('transcribing');
  });

  it('polls once at the start of a hidden window, and from "window://shown" to "window://hidden"', async () => {
    await start(false);
    expect(calls.filter((c) => c === 'dictate_is_active')).toHaveLength(1);
    await tick(600);
    expect(calls.filter((c) => c === 'dictate_is_active')).toHaveLength(1);
    expect(hud.polling()).toBe(false);
    fire('window://shown');
    await tick(HUD_POLL_MS * 3);
    expect(calls.filter((c) => c === 'dictate_is_active')).toHaveLength(5);
    fire('window://hidden');
    calls.length = 0;
    await tick(600);
    expect(calls).toEqual([]);
    fire('dictate://hud-shown');
    expect(hud.polling()).toBe(true);
  });

  it('a rejected poll changes nothing', async () => {
    await start();
    answers.set('dictate_current_rms', () => {
      throw 'poisoned';
    });
    answers.set('dictate_current_duration_ms', 9_000);
    await tick();
    expect(hud.state()).toMatchObject({ view: 'recording', duration: 7_400 });
  });

  it('after a stream result the meter stops following the microphone until "dictate://hud-shown"', async () => {
    await start();
    fire('dictate-live://result', { text: 'hello wor', isFinal: false });
    expect(hud.state()).toMatchObject({ view: 'live', streamText: 'hello wor', streaming: true });
    answers.set('dictate_current_rms', 0.5);
    await tick(1_200);
    expect(hud.state()).toMatchObject({ view: 'live', level: 0.1 });
    expect(hud.state().duration).toBeGreaterThanOrEqual(1_140);
    fire('dictate://hud-shown');
    expect(hud.state()).toMatchObject({ view: 'recording', level: 0, duration: 0, streamText: '', streaming: false });
    await tick();
    expect(hud.state().level).toBe(0.5);
  });

  it('"dictate-live://state" counts only for starting and listening', async () => {
    await start();
    fire('dictate-live://state', { state: 'stopped' });
    expect(hud.state().streaming).toBe(false);
    fire('dictate-live://state', { state: 'listening' });
    expect(hud.state()).toMatchObject({ view: 'live', streaming: true, streamStart: 1_000_000 });
  });

  it('native: the cancel turns voice typing off; after "native-stopped" the panel is empty until the next poll', async () => {
    await start();
    fire('dictate://native-started');
    expect(hud.state().view).toBe('native');
    hud.cancel();
    expect(calls.slice(-2)).toEqual(['dictate_native_toggle', 'plugin:event|emit_to']);
    answers.set('dictate_is_active', false);
    fire('dictate://native-stopped');
    expect(hud.state().view).toBe('hidden');
    await tick();
    expect(hud.state().view).toBe('transcribing');
    hud.cancel();
    expect(calls.slice(-2)).toEqual(['dictate_cancel', 'plugin:event|emit_to']);
  });

  it('the cancel tells the main window, whatever its own command answers', async () => {
    const sent: [string, unknown][] = [];
    hud = createHud({
      invoke: async (cmd: string, args?: unknown) => {
        sent.push([cmd, args]);
        if (cmd === 'dictate_cancel') throw 'poisoned lock: another task failed inside';
        return undefined as never;
      },
      listen: async () => () => {},
    });
    hud.cancel();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([
      ['dictate_cancel', undefined],
      ['plugin:event|emit_to', { target: { kind: 'WebviewWindow', label: 'main' }, event: 'dictate://cancel', payload: null }],
    ]);
  });

  it('"dictate://hud-shown" polls at once for all it shows, also while the poll runs', async () => {
    await start();
    answers.set('dictate_is_active', false);
    await tick();
    expect(hud.state().view).toBe('transcribing');
    answers.set('dictate_is_active', true);
    await tick(HUD_POLL_MS / 2);
    calls.length = 0;
    fire('dictate://hud-shown');
    // The three commands of the first poll go out together, before any of them answered.
    expect(calls).toEqual(['dictate_is_active', 'dictate_current_rms', 'dictate_current_duration_ms']);
    await vi.advanceTimersByTimeAsync(0);
    expect(hud.state()).toMatchObject({ view: 'recording', level: 0.1, duration: 7_400 });
    // The period starts again from the event: the next poll comes one period later, not half of one.
    calls.length = 0;
    await tick(HUD_POLL_MS - 1);
    expect(calls).toEqual([]);
    await tick(1);
    expect(calls).toHaveLength(3);
  });

  it('a start shows the window, then says "dictate://hud-shown": one poll asks for all it shows, in one round trip', async () => {
    await start(false);
    answers.set('dictate_is_active', false);
    await tick();
    answers.set('dictate_is_active', true);
    calls.length = 0;
    // The host's "shown" and the program's event come one after the other, before any answer.
    fire('window://shown');
    fire('dictate://hud-shown');
    expect(calls).toEqual(['dictate_is_active', 'dictate_current_rms', 'dictate_current_duration_ms']);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(3);
    expect(hud.state()).toMatchObject({ view: 'recording', level: 0.1, duration: 7_400 });
    // The period runs from the event.
    await tick(HUD_POLL_MS);
    expect(calls).toHaveLength(6);
  });

  it('a refused drag is logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await start();
    answers.set('dictate_hud_drag', () => {
      throw 'start_dragging failed: no window';
    });
    hud.drag();
    await vi.advanceTimersByTimeAsync(0);
    expect(error).toHaveBeenCalledWith('[hud] drag failed:', 'start_dragging failed: no window');
    error.mockRestore();
  });
});
