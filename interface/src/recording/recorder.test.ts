import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const api = vi.hoisted(() => ({ post: vi.fn(async (path: string) => (path === 'recordings' ? { recording: { id: 'rec-1' } } : { uploadUrl: 'https://u.example/p' })) }));
vi.mock('../client/api', () => ({ api }));

import {
  applyStatus,
  badgeDim,
  barHeight,
  barLook,
  createAudioRecorder,
  elapsedText,
  freshMeter,
  HISTORY_LENGTH,
  levelBars,
  uploadDuration,
  type AudioRecorder,
  type AudioRecorderDeps,
  type RecorderMode,
  type RecorderStatus,
} from './recorder';

const status = (change: Partial<RecorderStatus> = {}): RecorderStatus => ({
  is_recording: true,
  is_paused: false,
  duration_seconds: 1,
  file_path: '/data/recording_1.wav',
  audio_level: 0,
  ...change,
});

describe('level bars', () => {
  it.each([
    [0, 3],
    [0.001, 3],
    [0.05, 22.4],
    [0.1, 44.8],
    [0.125, 56],
    [0.5, 56],
    [1, 56],
  ])('a level of %s is %s px high', (level, px) => {
    expect(barHeight(level)).toBeCloseTo(px, 6);
  });

  it.each([
    [0, false, 'primary', 0.3],
    [20, false, 'primary', 0.65],
    [35, false, 'primary', 0.3 + (0.7 * 35) / 40],
    [36, false, 'primary', 1],
    [39, false, 'primary', 1],
    [0, true, 'grey', 1],
    [39, true, 'grey', 1],
  ] as const)('bar %s (paused %s) is %s at opacity %s', (index, paused, colour, opacity) => {
    const look = barLook(index, paused);
    expect(look.colour).toBe(colour);
    expect(look.opacity).toBeCloseTo(opacity, 6);
  });

  it('keeps 40 levels, newest last', () => {
    let m = { ...freshMeter(), recording: true };
    for (let i = 1; i <= 45; i++) m = applyStatus(m, status({ audio_level: i / 100 }), 'voice', 0);
    expect(m.levels).toHaveLength(HISTORY_LENGTH);
    expect(m.levels[0]).toBe(0.06);
    expect(m.levels[39]).toBe(0.45);
  });
});

describe('times', () => {
  it.each([
    [0, '0:00'],
    [7, '0:07'],
    [7.9, '0:07'],
    [750, '12:30'],
    [4500, '75:00'],
  ])('%s s reads %s', (seconds, text) => {
    expect(elapsedText(seconds)).toBe(text);
  });

  it.each([
    [0.4, 1],
    [12, 12],
    [10.2, 11],
    [0, 0],
  ])('a recording of %s s is created with durationSeconds %s', (seconds, whole) => {
    expect(uploadDuration(seconds)).toBe(whole);
  });
});

describe('status answers', () => {
  const FAILURE = 'Recording stopped: could not write /data/r.wav: No space left on device. What was recorded until then is kept.';
  it.each([
    // recording before, the answer's error, recording after, failure after
    [true, FAILURE, false, FAILURE],
    [true, null, true, null],
    [true, undefined, true, null],
    // The error of an earlier recording, read before the page's start took effect, ends nothing.
    [false, FAILURE, false, null],
  ] as const)('recording %s with error %s: recording %s, failure %s', (before, error, after, failure) => {
    const m = applyStatus({ ...freshMeter(), recording: before }, status({ is_recording: error ? false : before, error }), 'system', 0);
    expect([m.recording, m.failure]).toEqual([after, failure]);
  });

  it('take elapsed time and pause flag; a stopped recorder ends the recording; system audio reads no pause flag', () => {
    const m = applyStatus({ ...freshMeter(), recording: true }, status({ duration_seconds: 3.5, is_paused: true }), 'voice', 0);
    expect([m.recording, m.paused, m.elapsed]).toEqual([true, true, 3.5]);
    expect(applyStatus(m, status({ is_recording: false }), 'voice', 0).recording).toBe(false);
    const system = { is_recording: true, duration_seconds: 2, file_path: null, audio_level: 0.2 };
    expect(applyStatus({ ...freshMeter(), recording: true }, system, 'system', 0).paused).toBe(false);
  });
});

describe('the recorder controller', () => {
  const PATH = '/data/recording_1.wav';
  const FAILURE = 'Recording stopped: could not write /data/r.wav: No space left on device. What was recorded until then is kept.';
  let answer: (cmd: string) => unknown;
  let deps: AudioRecorderDeps & { invoke: ReturnType<typeof vi.fn> };
  const polls = () => deps.invoke.mock.calls.filter(([c]) => String(c).startsWith('get_')).length;
  const commands = () => deps.invoke.mock.calls.map(([c]) => String(c)).filter((c) => !c.startsWith('get_'));
  const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
    answer = (cmd) =>
      cmd.startsWith('get_') ? status({ audio_level: 0.2 }) : cmd.startsWith('start_') ? PATH : cmd.startsWith('stop_') ? status({ is_recording: false }) : null;
    deps = {
      invoke: vi.fn(async (cmd: string): Promise<never> => {
        const a = answer(cmd);
        if (a instanceof Error) throw a.message;
        return a as never;
      }),
    };
  });
  afterEach(() => vi.useRealTimers());

  async function recording(mode: RecorderMode = 'voice') {
    const r = createAudioRecorder(mode, deps);
    r.start();
    await r.startRecording();
    return r;
  }

  it('polls every 100 ms while recording and not after the page stops', async () => {
    const r = createAudioRecorder('voice', deps);
    r.start();
    await tick(500);
    expect(polls()).toBe(0);
    await r.startRecording();
    await tick(300);
    expect(polls()).toBe(3);
    await tick(1000);
    expect(polls()).toBe(13);
    r.stop();
    await tick(1000);
    expect([polls(), r.polling()]).toEqual([13, false]);
  });

  it.each([
    ['the stop', async (r: AudioRecorder) => r.stopRecording(), 'stopped'],
    ['a recorder stopped elsewhere', async () => void (answer = () => status({ is_recording: false })), 'stopped'],
    [
      'a file that could not be written',
      async () => void (answer = (cmd) => (cmd.startsWith('get_') ? status({ is_recording: false, error: FAILURE }) : null)),
      FAILURE,
    ],
  ] as const)('%s ends the poll', async (_what, end, error) => {
    const r = await recording();
    await tick(200);
    await end(r);
    await tick(100);
    const after = polls();
    await tick(1000);
    expect(polls()).toBe(after);
    expect(r.state().recording).toBe(false);
    if (error !== 'stopped') {
      expect(r.state().error).toBe(error);
      // The native stop finishes it; nothing is uploaded.
      expect(commands()).toEqual(['start_audio_recording', 'stop_audio_recording']);
    }
  });

  it.each([
    // mode, what the levels are, the level at each poll (by its time in ms), when the warning is first shown
    ['voice', 'all quiet', () => 0.009, 2500],
    ['voice', 'one at 0.01 at 2,400 ms', (t: number) => (t === 2400 ? 0.01 : 0.009), null],
    ['voice', 'one at 0.01 at 2,600 ms', (t: number) => (t === 2600 ? 0.01 : 0.009), 2500],
    ['system', 'all silent', () => 0, null],
  ] as const)('in mode %s with levels %s the muted warning comes at %s ms', async (mode, _what, levelAt, at) => {
    answer = (cmd) => (cmd.startsWith('get_') ? status({ audio_level: levelAt(Date.now()) }) : cmd.startsWith('start_') ? PATH : null);
    const r = await recording(mode);
    let shownAt: number | null = null;
    for (let t = 100; t <= 10_000; t += 100) {
      await tick(100);
      if (shownAt === null && r.state().warningShown) shownAt = t;
    }
    expect(shownAt).toBe(at);
  });

  it('a dismissed warning comes back only after the next start', async () => {
    answer = (cmd) => (cmd.startsWith('get_') ? status({ audio_level: 0 }) : cmd.startsWith('stop_') ? status({ is_recording: false, file_path: null }) : PATH);
    const r = await recording();
    await tick(2500);
    r.closeWarning();
    await tick(5000);
    expect(r.state().warningShown).toBe(false);
    await r.stopRecording();
    await r.startRecording();
    await tick(2500);
    expect(r.state().warningShown).toBe(true);
  });

  it.each([
    // what the stop answers, what a status then answers, recording after, error shown, uploaded
    ['a file', status({ is_recording: false, duration_seconds: 10.2 }), null, false, '', true],
    ['no file', status({ is_recording: false, file_path: null }), null, false, '', false],
    ['a refusal while recording', new Error('Not recording'), status(), true, 'Not recording', false],
    ['a refusal once stopped by itself', new Error('Not recording'), status({ is_recording: false, error: FAILURE }), false, FAILURE, false],
    ['a refusal, its status unknown', new Error('Not recording'), new Error('gone'), true, 'Not recording', false],
  ] as const)('a stop that answers %s', async (_what, stopped, after, recordingAfter, error, uploaded) => {
    const r = await recording();
    await tick(100);
    answer = (cmd) => (cmd.startsWith('stop_') ? stopped : cmd.startsWith('get_') ? after : null);
    await r.stopRecording();
    expect([r.state().recording, r.state().error, r.state().uploaded]).toEqual([recordingAfter, error, uploaded]);
    expect(commands().includes('upload_file_to_presigned_url')).toBe(uploaded);
    if (uploaded) expect(r.state().recorded).toBe(10.2);
  });

  it('applies the status answers in the order they arrive', async () => {
    const pending: ((s: RecorderStatus) => void)[] = [];
    const r = await recording();
    deps.invoke.mockImplementation((cmd: string) => (cmd.startsWith('get_') ? new Promise((res) => pending.push(res)) : Promise.resolve(null)));
    await tick(200);
    pending[1](status({ duration_seconds: 2 }));
    await tick(0);
    expect(r.live().elapsed).toBe(2);
    pending[0](status({ duration_seconds: 1 }));
    await tick(0);
    expect(r.live().elapsed).toBe(1);
  });

  it('tells the page of a poll only when the page would look different', async () => {
    const r = await recording();
    const page = vi.fn();
    const live = vi.fn();
    r.subscribe(page);
    r.subscribeLive(live);
    await tick(1000);
    expect(page).not.toHaveBeenCalled();
    expect(live).toHaveBeenCalled();
    answer = () => status({ audio_level: 0.2, is_paused: true });
    await tick(100);
    expect(page).toHaveBeenCalledTimes(1);
    expect(r.state().paused).toBe(true);
  });
});

describe('drawn looks', () => {
  it.each([
    // index, level, paused: the bar's box (x, y, height) and how it is drawn
    [0, 0, false, [0, 26.5, 3], 'primary', 0.3],
    [20, 0.05, false, [120, 16.8, 22.4], 'primary', 0.65],
    [39, 0.2, false, [234, 0, 56], 'primary', 1],
    [39, 0.2, true, [234, 0, 56], 'grey', 0.4],
  ] as const)('bar %s at level %s (paused %s) is drawn at %j, %s at alpha %s', (index, level, paused, box, colour, alpha) => {
    const levels = new Array<number>(HISTORY_LENGTH).fill(0);
    levels[index] = level;
    const bar = levelBars(levels, paused)[index];
    expect([bar.x, bar.y, bar.height].map((v) => Number(v.toFixed(4)))).toEqual(box);
    expect(bar.width).toBe(4);
    expect(bar.colour).toBe(colour);
    expect(bar.alpha).toBeCloseTo(alpha, 6);
  });

  it.each([
    [false, 0, false],
    [false, 499, false],
    [false, 500, true],
    [false, 1000, false],
    [true, 500, false],
  ])('paused %s at %s ms the badge is dim: %s', (paused, now, dim) => {
    expect(badgeDim(paused, now)).toBe(dim);
  });
});
