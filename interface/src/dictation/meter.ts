// How the HUD's level meter is drawn, apart from the page: each bar's lit colour fades in or out over 50 ms
// when the lit count changes, and the meter is drawn as runs of neighbouring bars that look alike. The page
// shows each run through a window of its own copy of the lit row, with the run's fade as that copy's opacity,
// over the row of grey bars: a poll then moves windows and starts a fade (work the compositor does) instead of
// changing bars that the page has to paint again.
import { BAR_COUNT } from './hud';

/** How long a bar's colour change fades, and the curve it follows (as CSS's default transition). */
export const FADE_MS = 50;
export const FADE_EASING = 'cubic-bezier(0.4, 0, 0.2, 1)';

/** A bar's lit colour's opacity: `from` until `start`, then towards `to` over FADE_MS. A bar at rest has
 * from = to (and start 0). */
export interface Fade {
  from: number;
  to: number;
  start: number;
}

/** Bars [lo, hi), all drawn with one fade. */
export interface Run {
  lo: number;
  hi: number;
  fade: Fade;
}

/** The y of a CSS cubic Bézier timing curve with control points (x1, y1) and (x2, y2) at x in [0, 1]. */
export function cubicBezier(x1: number, y1: number, x2: number, y2: number): (x: number) => number {
  const at = (a: number, b: number, t: number) => 3 * a * (1 - t) * (1 - t) * t + 3 * b * (1 - t) * t * t + t * t * t;
  return (x) => {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // x(t) rises from 0 to 1 for control x in [0, 1]: halve the interval down to a 1e-7 step.
    let lo = 0;
    let hi = 1;
    while (hi - lo > 1e-7) {
      const mid = (lo + hi) / 2;
      if (at(x1, x2, mid) < x) lo = mid;
      else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}

const ease = cubicBezier(0.4, 0, 0.2, 1);

const atRest = (value: number): Fade => ({ from: value, to: value, start: 0 });

/** The opacity of a bar's lit colour at `now`. */
export function fadeValue(fade: Fade, now: number): number {
  const p = (now - fade.start) / FADE_MS;
  if (fade.from === fade.to || p >= 1) return fade.to;
  if (p <= 0) return fade.from;
  return fade.from + (fade.to - fade.from) * ease(p);
}

/** The meter showing `lit` bars, nothing fading. */
export function restingMeter(lit: number): Fade[] {
  return Array.from({ length: BAR_COUNT }, (_, k) => atRest(k < lit ? 1 : 0));
}

/** The bars once `lit` is shown at `now`: a bar whose target changes fades from where it stands; a fade that has
 * ended is a bar at rest. */
export function relight(bars: Fade[], lit: number, now: number): Fade[] {
  return bars.map((fade, k) => {
    const to = k < lit ? 1 : 0;
    const ended = fade.from === fade.to || now - fade.start >= FADE_MS;
    if (fade.to === to) return ended ? atRest(to) : fade;
    return { from: fadeValue(fade, now), to, start: now };
  });
}

export const sameFade = (a: Fade, b: Fade) => a.from === b.from && a.to === b.to && a.start === b.start;

/** What is drawn of the lit row: runs of neighbouring bars with one fade; bars at rest unlit are not drawn. */
export function meterRuns(bars: Fade[]): Run[] {
  const runs: Run[] = [];
  bars.forEach((fade, k) => {
    if (fade.from === 0 && fade.to === 0) return;
    const last = runs.at(-1);
    if (last && last.hi === k && sameFade(last.fade, fade)) last.hi = k + 1;
    else runs.push({ lo: k, hi: k + 1, fade });
  });
  return runs;
}

/** The meter once `lit` is shown at `now`, drawn in at most `windows` runs: when answers come closer together
 * than a fade and more would be needed, the oldest fades end at once. */
export function showLit(bars: Fade[], lit: number, now: number, windows: number): { bars: Fade[]; runs: Run[] } {
  let next = relight(bars, lit, now);
  let runs = meterRuns(next);
  while (runs.length > windows) {
    const fading = next.filter((f) => f.from !== f.to);
    if (fading.length === 0) break;
    const oldest = Math.min(...fading.map((f) => f.start));
    next = next.map((f) => (f.from !== f.to && f.start === oldest ? atRest(f.to) : f));
    runs = meterRuns(next);
  }
  return { bars: next, runs };
}

/** What a window shows after a change: a run, or nothing; `restart` when its fade is new to it. */
export interface Placement {
  run: Run | null;
  restart: boolean;
}

/** The runs onto the windows, which showed the fades `showing` (null: nothing): a window whose fade goes on
 * keeps it and only moves; a new fade takes a free window; a window without a run shows nothing. There are at
 * least as many windows as runs (showLit). */
export function placeRuns(showing: (Fade | null)[], runs: Run[]): Placement[] {
  const placed: Placement[] = showing.map(() => ({ run: null, restart: false }));
  const fresh: Run[] = [];
  for (const run of runs) {
    const kept = showing.findIndex((fade, i) => fade && placed[i].run === null && sameFade(fade, run.fade));
    if (kept >= 0) placed[kept] = { run, restart: false };
    else fresh.push(run);
  }
  for (const run of fresh) {
    const free = placed.findIndex((p) => p.run === null);
    if (free >= 0) placed[free] = { run, restart: true };
  }
  return placed;
}
