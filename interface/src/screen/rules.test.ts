import { afterEach, describe, expect, it, vi } from 'vitest';
import { startCountdown } from './countdown';
import {
  contentTypeFor,
  displaySize,
  screenShapeHeight,
  selectorParams,
  showClicksOffered,
  showClicksOnThisBuild,
  startArgs,
  windowLines,
  type DisplayInfo,
} from './rules';
import { INITIAL_SELECTOR, key, move, pageZoom, press, release, toDesktop, type SelectorState } from './selector';

describe('the selector drag', () => {
  const drag = (w: number, h: number) => {
    let s = press(INITIAL_SELECTOR, { x: 100, y: 50 });
    s = move(s, { x: 100 + w / 2, y: 50 + h / 2 });
    return release(s, { x: 100 + w, y: 50 + h });
  };

  it.each([
    [19, 200, false],
    [200, 19, false],
    [20, 20, true],
    [0, 0, false],
  ])('a release of %i x %i sends the rectangle: %s', (w, h, sent) => {
    const [s, outcome] = drag(w, h);
    expect(s.selection).toEqual({ x: 100, y: 50, width: w, height: h });
    expect(s.dragging).toBe(false);
    expect(outcome).toEqual(sent ? { kind: 'confirm', rect: s.selection } : { kind: 'none' });
  });

  it('spans the rectangle from the anchor whichever way the pointer goes, in whole pixels', () => {
    let s = press(INITIAL_SELECTOR, { x: 300, y: 200 });
    s = move(s, { x: 250.4, y: 260.6 });
    expect(s.selection).toEqual({ x: 250, y: 200, width: 50, height: 61 });
  });

  it('starts afresh on the next press after a rectangle too small to send', () => {
    const [small] = drag(15, 40);
    const next = press(small, { x: 10, y: 10 });
    expect(next.selection).toEqual({ x: 10, y: 10, width: 0, height: 0 });
  });

  const afterClick: SelectorState = release(press(INITIAL_SELECTOR, { x: 5, y: 5 }), { x: 5, y: 5 })[0];
  const after15x40 = drag(15, 40)[0];
  const during30x30 = move(press(INITIAL_SELECTOR, { x: 0, y: 0 }), { x: 30, y: 30 });
  it.each([
    ['after a plain click', afterClick, { kind: 'none' }],
    ['after a 15 x 40 release', after15x40, { kind: 'none' }],
    ['during a 30 x 30 drag', during30x30, { kind: 'confirm', rect: { x: 0, y: 0, width: 30, height: 30 } }],
    ['with nothing drawn', INITIAL_SELECTOR, { kind: 'none' }],
  ])('Enter %s', (_name, s, outcome) => {
    expect(key(s, 'Enter')).toEqual(outcome);
  });

  it('cancels on Esc whatever is drawn and ignores other keys', () => {
    expect(key(INITIAL_SELECTOR, 'Escape')).toEqual({ kind: 'cancel' });
    expect(key(during30x30, 'Escape')).toEqual({ kind: 'cancel' });
    expect(key(during30x30, 'a')).toEqual({ kind: 'none' });
  });
});

describe('the selector offset', () => {
  it.each([
    ['#region-selector?dx=-1920&dy=0&dw=1920&dh=1080', { dx: -1920, dy: 0, dw: 1920, dh: 1080 }, -1820, 50],
    ['#region-selector', { dx: 0, dy: 0, dw: 800, dh: 600 }, 100, 50],
    ['#region-selector?dx=1920&dy=12', { dx: 1920, dy: 12, dw: 800, dh: 600 }, 2020, 62],
    ['#region-selector?dx=abc&dy=7px', { dx: 0, dy: 7, dw: 800, dh: 600 }, 100, 57],
  ])('%s', (hash, params, x, y) => {
    const offset = selectorParams(hash, 800, 600);
    expect(offset).toEqual(params);
    expect(toDesktop({ x: 100, y: 50, width: 30, height: 40 }, offset)).toEqual({ x, y, width: 30, height: 40 });
  });
});

// A display 1920 logical pixels wide under a page zoomed 1.5 times for a larger text: the page is 1280 CSS px.
describe('the selection on a zoomed page', () => {
  it.each([
    [1920, 1280, 1.5],
    [1920, 1920, 1],
    [1920, 0, 1],
    [0, 1280, 1],
  ])('a display %d wide under a page %d wide: zoom %d', (display, inner, zoom) => {
    expect(pageZoom(display, inner)).toBe(zoom);
  });
  it('sends the rectangle in the display\'s logical pixels', () => {
    const rect = { x: 100, y: 50, width: 31, height: 40 };
    expect(toDesktop(rect, { dx: -1920, dy: 0 }, 1.5)).toEqual({ x: -1770, y: 75, width: 47, height: 60 });
  });
});

describe('the countdown', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const run = () => {
    vi.useFakeTimers();
    const numbers: number[] = [];
    const onStart = vi.fn();
    const onCancel = vi.fn();
    const countdown = startCountdown({ onNumber: (n) => numbers.push(n), onStart, onCancel });
    return { countdown, numbers, onStart, onCancel };
  };

  it('shows 3, 2, 1, GO and starts 2,400 ms after the 3 when left alone', () => {
    const { numbers, onStart } = run();
    vi.advanceTimersByTime(2_399);
    expect(numbers).toEqual([3, 2, 1]);
    expect(onStart).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(numbers).toEqual([3, 2, 1, 0]);
    expect(onStart).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5_000);
    expect(onStart).toHaveBeenCalledTimes(1);
  });

  it('starts at once on a click and only once', () => {
    const { countdown, onStart, onCancel } = run();
    vi.advanceTimersByTime(900);
    countdown.skip();
    expect(onStart).toHaveBeenCalledTimes(1);
    countdown.skip();
    countdown.cancel();
    vi.advanceTimersByTime(5_000);
    expect(onStart).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('starts nothing after Esc, and later clicks do nothing', () => {
    const { countdown, onStart, onCancel } = run();
    vi.advanceTimersByTime(1_000);
    countdown.cancel();
    countdown.skip();
    vi.advanceTimersByTime(5_000);
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onStart).not.toHaveBeenCalled();
  });
});

describe('texts and arguments', () => {
  it.each([
    ['C:\\Users\\a\\screen_recording_1.mp4', 'video/mp4'],
    ['/data/screen_recording_1.MP4', 'video/mp4'],
    ['/data/clip.Mp4', 'video/mp4'],
    ['/data/clip.mov', 'video/quicktime'],
    ['/data/clip.mp4.part', 'video/quicktime'],
    ['/data/mp4', 'video/quicktime'],
  ])('%s is sent as %s', (path, type) => {
    expect(contentTypeFor(path)).toBe(type);
  });

  it.each([
    [{ windowId: 1, ownerName: '', title: '', width: 800, height: 600 }, ['Unknown', '(untitled)', ' · 800×600']],
    [{ windowId: 2, ownerName: 'notepad.exe', title: 'Notes', width: 100, height: 120 }, ['notepad.exe', 'Notes', ' · 100×120']],
  ])('window entry %#', (w, lines) => {
    expect(windowLines(w)).toEqual(lines);
  });

  const display = (width: number, height: number, scaleFactor = 1): DisplayInfo => ({
    index: 0, name: 'D', x: 0, y: 0, width, height, scaleFactor, isPrimary: true,
  });
  it.each([
    [display(1920, 1080), 32, '1920 × 1080'],
    [display(1080, 1920, 1.5), 100, '1080 × 1920 @1.5x'],
    [display(1280, 1024), 45, '1280 × 1024'],
  ])('display shape and size %#', (d, height, size) => {
    expect(screenShapeHeight(d)).toBe(height);
    expect(displaySize(d)).toBe(size);
  });

  it('offers "Show mouse clicks" only off Windows, and never on this build', () => {
    expect(showClicksOffered('Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120')).toBe(false);
    expect(showClicksOffered('Mozilla/5.0 (X11; Linux x86_64)')).toBe(true);
    expect(showClicksOnThisBuild('Mozilla/5.0 (X11; Linux x86_64)')).toBe(false);
  });

  it.each([
    [{ mode: 'fullscreen' } as const, { mode: 'fullscreen', rect: null, windowId: null, showClicks: false }],
    [
      { mode: 'region', rect: { x: -1820, y: 50, width: 300, height: 200 } } as const,
      { mode: 'region', rect: { x: -1820, y: 50, width: 300, height: 200 }, windowId: null, showClicks: false },
    ],
    [{ mode: 'window', windowId: 65552 } as const, { mode: 'window', rect: null, windowId: 65552, showClicks: false }],
  ])('start arguments %#', (target, args) => {
    expect(startArgs(target, false)).toEqual(args);
  });
});
