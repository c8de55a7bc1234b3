import { describe, expect, it } from 'vitest';
import { applyStatus, barHeight, barLook, elapsedText, freshMeter, HISTORY_LENGTH, uploadDuration, type RecorderStatus } from './recorder';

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
