import { describe, expect, it } from 'vitest';
import { cubicBezier, fadeValue, FADE_MS, meterRuns, placeRuns, relight, restingMeter, showLit, type Fade, type Run } from './meter';

const rest = (v: number): Fade => ({ from: v, to: v, start: 0 });
const runsText = (runs: Run[]) => runs.map((r) => `${r.lo}-${r.hi} ${r.fade.from}>${r.fade.to}@${r.fade.start}`);

describe('the meter fade', () => {
  // Reference values of cubic-bezier(0.4, 0, 0.2, 1) found by sampling its parameter finely.
  it.each([
    [0, 0],
    [0.1, 0.02586],
    [0.25, 0.23659],
    [0.5, 0.77556],
    [0.75, 0.95937],
    [0.9, 0.99435],
    [1, 1],
  ])('follows the toolkit transition curve: at %d of the time it has done %d', (x, y) => {
    expect(cubicBezier(0.4, 0, 0.2, 1)(x)).toBeCloseTo(y, 4);
  });

  it.each([
    ['before it starts', { from: 0, to: 1, start: 100 }, 90, 0],
    ['at its start', { from: 0, to: 1, start: 100 }, 100, 0],
    ['half way', { from: 0, to: 1, start: 100 }, 100 + FADE_MS / 2, 0.77556],
    ['half way out', { from: 1, to: 0, start: 100 }, 100 + FADE_MS / 2, 1 - 0.77556],
    ['from part way', { from: 0.5, to: 0, start: 100 }, 100 + FADE_MS / 2, 0.5 * (1 - 0.77556)],
    ['at its end', { from: 0, to: 1, start: 100 }, 100 + FADE_MS, 1],
    ['long after', { from: 1, to: 0, start: 100 }, 10_000, 0],
    ['at rest', rest(1), 0, 1],
  ])('%s', (_, fade, now, value) => expect(fadeValue(fade, now)).toBeCloseTo(value, 4));
});

describe('the meter drawn as runs', () => {
  it('a meter at rest is one run of its lit bars, none when nothing is lit', () => {
    expect(runsText(meterRuns(restingMeter(9)))).toEqual(['0-9 1>1@0']);
    expect(meterRuns(restingMeter(0))).toEqual([]);
    expect(runsText(meterRuns(restingMeter(28)))).toEqual(['0-28 1>1@0']);
  });

  it.each([
    ['more bars lit', 9, 14, ['0-9 1>1@0', '9-14 0>1@1000']],
    ['fewer bars lit', 14, 9, ['0-9 1>1@0', '9-14 1>0@1000']],
    ['all off', 5, 0, ['0-5 1>0@1000']],
    ['the same count', 5, 5, ['0-5 1>1@0']],
  ])('%s: the bars that change fade from where they stand, the rest stay', (_, was, lit, runs) => {
    expect(runsText(showLit(restingMeter(was), lit, 1000, 6).runs)).toEqual(runs);
  });

  it('an ended fade is a bar at rest again: the next change leaves one run of lit bars and the new fade', () => {
    const first = showLit(restingMeter(9), 14, 1000, 6).bars;
    expect(runsText(showLit(first, 20, 1000 + 60, 6).runs)).toEqual(['0-14 1>1@0', '14-20 0>1@1060']);
  });

  it('a change during a fade: bars that turn back fade from their part-way opacity, the others go on', () => {
    const first = showLit(restingMeter(9), 14, 1000, 6).bars;
    const { runs } = showLit(first, 11, 1000 + FADE_MS / 2, 6);
    const partWay = fadeValue({ from: 0, to: 1, start: 1000 }, 1000 + FADE_MS / 2);
    expect(runsText(runs)).toEqual(['0-9 1>1@0', '9-11 0>1@1000', `11-14 ${partWay}>0@1025`]);
  });

  it('answers that come closer than a fade, more runs than windows: the oldest fades end at once', () => {
    let bars = restingMeter(0);
    for (const [lit, now] of [
      [4, 1000],
      [8, 1010],
      [12, 1020],
      [16, 1030],
    ])
      bars = relight(bars, lit, now);
    expect(meterRuns(bars)).toHaveLength(4);
    const { runs } = showLit(bars, 20, 1040, 3);
    expect(runsText(runs)).toEqual(['0-12 1>1@0', '12-16 0>1@1030', '16-20 0>1@1040']);
  });
});

describe('the runs onto the windows', () => {
  const fadeIn = { from: 0, to: 1, start: 1000 };
  const fadeOut = { from: 1, to: 0, start: 1060 };
  const placed = (showing: (Fade | null)[], runs: Run[]) =>
    placeRuns(showing, runs).map(({ run, restart }) => (run ? `${run.lo}-${run.hi}${restart ? ' new' : ''}` : '-'));

  it.each([
    ['the first drawing', [null, null, null], [{ lo: 0, hi: 9, fade: rest(1) }], ['0-9 new', '-', '-']],
    [
      'a fade beside the lit bars',
      [rest(1), null, null],
      [
        { lo: 0, hi: 9, fade: rest(1) },
        { lo: 9, hi: 14, fade: fadeIn },
      ],
      ['0-9', '9-14 new', '-'],
    ],
    [
      'a fade that goes on keeps its window while a new one takes a free one',
      [rest(1), fadeIn, null],
      [
        { lo: 0, hi: 9, fade: rest(1) },
        { lo: 9, hi: 11, fade: fadeIn },
        { lo: 11, hi: 14, fade: fadeOut },
      ],
      ['0-9', '9-11', '11-14 new'],
    ],
    [
      'an ended fade frees its window for the next',
      [rest(1), fadeIn, null],
      [
        { lo: 0, hi: 8, fade: rest(1) },
        { lo: 8, hi: 14, fade: fadeOut },
      ],
      ['0-8', '8-14 new', '-'],
    ],
    ['nothing lit', [rest(1), fadeOut, null], [], ['-', '-', '-']],
  ])('%s', (_, showing, runs, windows) => expect(placed(showing, runs)).toEqual(windows));
});
