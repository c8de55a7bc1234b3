import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeFakeBridge } from '../test/fakeBridge';
import { SETTLE_MS, fittedSize, fitWindowToPage } from './fitWindow';

const HUD = { width: 340, height: 84 };

afterEach(() => {
  delete window.__TALLOWICK_INTERNALS__;
  vi.useRealTimers();
});

describe('a window fitted to its page', () => {
  it.each([
    ['the page as large as its window', { width: 340, height: 84 }, { width: 340, height: 84 }, null],
    ['text at 1.5 times', { width: 340, height: 84 }, { width: 226.7, height: 56 }, { width: 510, height: 126 }],
    ['text at twice the size', { width: 340, height: 84 }, { width: 170, height: 42 }, { width: 680, height: 168 }],
    ['a window fitted already', { width: 510, height: 126 }, { width: 340, height: 84 }, null],
    ['a window not laid out yet', { width: 340, height: 84 }, { width: 0, height: 0 }, null],
  ])('%s', (_, logical, viewport, size) => expect(fittedSize(HUD, logical, viewport)).toEqual(size));

  it('asks for the size only on the Linux desktop, and keeps the bottom middle where it was', async () => {
    // jsdom's page is 1024 x 768: in a window of 1536 x 1152 logical px (physical at scale 2) it is zoomed 1.5 times.
    const answers: Record<string, unknown> = {
      'plugin:window|inner_size': { width: 2 * 1536, height: 2 * 1152 },
      'plugin:window|outer_position': { x: 2 * 100, y: 2 * 900 },
      'plugin:window|scale_factor': 2,
    };
    const invoke = vi.fn(async (cmd: string) => answers[cmd] ?? null);
    fitWindowToPage(invoke, HUD)();
    expect(invoke).not.toHaveBeenCalled();

    window.__TALLOWICK_INTERNALS__ = makeFakeBridge('dictate-hud', 'linux');
    const stop = fitWindowToPage(invoke, HUD);
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('plugin:window|set_position', expect.anything()));
    const asked = invoke.mock.calls.filter(([cmd]) => cmd.startsWith('plugin:window|set_'));
    expect(asked).toEqual([
      ['plugin:window|set_size', { value: { type: 'Logical', width: 510, height: 126 } }],
      ['plugin:window|set_position', { value: { type: 'Logical', x: 613, y: 1926 } }],
    ]);
    stop();
  });

  it('fits again when its caller says so, until it is stopped', async () => {
    window.__TALLOWICK_INTERNALS__ = makeFakeBridge('dictate-hud', 'linux');
    const invoke = vi.fn(async (cmd: string) =>
      cmd === 'plugin:window|inner_size' ? { width: 1536, height: 1152 } : cmd === 'plugin:window|scale_factor' ? 1 : { x: 0, y: 0 },
    );
    let refit = () => {};
    const unsubscribe = vi.fn();
    const stop = fitWindowToPage(invoke, HUD, (r) => ((refit = r), unsubscribe));
    const sizes = () => invoke.mock.calls.filter(([cmd]) => cmd === 'plugin:window|set_size').length;
    await vi.waitFor(() => expect(sizes()).toBe(1));
    refit();
    await vi.waitFor(() => expect(sizes()).toBe(2));
    stop();
    expect(unsubscribe).toHaveBeenCalledOnce();
  });

  it('a zoom the page takes only after its start is fitted as the page settles, and nothing once it is fitted', async () => {
    vi.useFakeTimers();
    window.__TALLOWICK_INTERNALS__ = makeFakeBridge('dictate-hud', 'linux');
    // A page designed for jsdom's 1024 x 768, in a window of that size, zoomed 1.5 times a moment after the start:
    // it then shows 682.7 CSS px across, until its window is 1536 wide.
    const page = { width: 1024, height: 768 };
    const viewport = (width: number, height: number) => {
      Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });
      Object.defineProperty(window, 'innerHeight', { value: height, configurable: true });
    };
    let inner = { ...page };
    const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === 'plugin:window|inner_size') return inner;
      if (cmd === 'plugin:window|scale_factor') return 1;
      if (cmd === 'plugin:window|set_size') {
        inner = { ...(args!.value as { width: number; height: number }) };
        viewport(inner.width / 1.5, inner.height / 1.5);
      }
      return { x: 0, y: 0 };
    });
    const sizes = () => invoke.mock.calls.filter(([cmd]) => cmd === 'plugin:window|set_size').map(([, a]) => a);
    try {
      const stop = fitWindowToPage(invoke, page);
      await vi.advanceTimersByTimeAsync(0);
      expect(sizes()).toEqual([]);
      viewport(1024 / 1.5, 768 / 1.5);
      await vi.advanceTimersByTimeAsync(SETTLE_MS[0]);
      expect(sizes()).toEqual([{ value: { type: 'Logical', width: 1536, height: 1152 } }]);
      await vi.advanceTimersByTimeAsync(SETTLE_MS.at(-1)!);
      expect(sizes()).toHaveLength(1);
      stop();
    } finally {
      viewport(page.width, page.height);
    }
  });
});
