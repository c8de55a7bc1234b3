// The HUD badge's pulse: a glow of the badge's red that grows from the badge's edge 8 px out (scale 1 to 1.5 of
// its 32 px) and fades from 0.6 to nothing, every 1.4 s, easing out. The HUD draws it from the poll's answers (each
// one sets where the glow stands in its cycle, in the frame that the answer draws anyway) rather than as a CSS
// animation, for which the compositor would draw the window at every frame of the display.

export const PULSE_MS = 1400;
const GROWTH = 0.5;
const START_OPACITY = 0.6;

/** Where the glow stands at `ms` (any clock; the cycle repeats every PULSE_MS). */
export function pulseAt(ms: number): { scale: number; opacity: number } {
  const t = Number.isFinite(ms) ? (((ms % PULSE_MS) + PULSE_MS) % PULSE_MS) / PULSE_MS : 0;
  const eased = 1 - (1 - t) * (1 - t);
  return { scale: 1 + GROWTH * eased, opacity: START_OPACITY * (1 - eased) };
}
