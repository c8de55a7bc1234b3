import { describe, expect, it } from 'vitest';
import { PULSE_MS, pulseAt } from './pulse';

describe('the HUD badge pulse', () => {
  it.each([
    [0, 1, 0.6],
    [PULSE_MS / 2, 1.375, 0.15],
    [PULSE_MS - 1e-9, 1.5, 0],
    [PULSE_MS, 1, 0.6],
    [3 * PULSE_MS + PULSE_MS / 2, 1.375, 0.15],
    [-PULSE_MS / 2, 1.375, 0.15],
    [Number.NaN, 1, 0.6],
  ])('at %s ms the glow is scaled %s at opacity %s', (ms, scale, opacity) => {
    const at = pulseAt(ms);
    expect(at.scale).toBeCloseTo(scale, 6);
    expect(at.opacity).toBeCloseTo(opacity, 6);
  });
});
