import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createController, type Controller } from './controller';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Held = (c: Controller<{ n: number }>, fn: () => void, target: EventTarget) => void;

// Each way of holding something, and what makes it fire if it is still held.
const HELD: [string, Held, (target: EventTarget) => void][] = [
  ['a repeating timer', (c, fn) => c.every('t', 100, fn), () => vi.advanceTimersByTime(100)],
  ['a timer that fires once', (c, fn) => c.after('t', 100, fn), () => vi.advanceTimersByTime(100)],
  ['an event listener', (c, fn, target) => c.listen(target, 'changed', fn), (target) => target.dispatchEvent(new Event('changed'))],
];

describe('a controller', () => {
  it.each(HELD)('lets go of %s on stop, and arms none while stopped', (_name, hold, fire) => {
    const target = new EventTarget();
    const fn = vi.fn();
    const c = createController({ n: 0 }, () => hold(c, fn, target));
    c.controls.start();
    c.controls.stop();
    fire(target);
    hold(c, fn, target);
    fire(target);
    expect(fn).not.toHaveBeenCalled();
    // A new start holds it again, once.
    c.controls.start();
    fire(target);
    expect(fn).toHaveBeenCalledTimes(1);
    c.controls.stop();
  });

  it('runs what it owns once, on the next stop; owned while stopped, at once', () => {
    const c = createController({ n: 0 }, () => {});
    const dispose = vi.fn();
    c.controls.start();
    c.own(dispose);
    c.controls.stop();
    c.controls.stop();
    expect(dispose).toHaveBeenCalledTimes(1);
    c.own(dispose);
    expect(dispose).toHaveBeenCalledTimes(2);
  });

  it('starts once until stopped; an answer that comes after the stop changes nothing', async () => {
    let answer!: (n: number) => void;
    const begin = vi.fn(() => void new Promise<number>((resolve) => (answer = resolve)).then((n) => c.setLive({ n })));
    const c = createController({ n: 0 }, begin);
    c.controls.start();
    c.controls.start();
    expect(begin).toHaveBeenCalledTimes(1);
    expect(c.live()).toBe(true);
    c.controls.stop();
    answer(5);
    await Promise.resolve();
    expect(c.live()).toBe(false);
    expect(c.controls.state().n).toBe(0);
    c.set({ n: 2 });
    expect(c.controls.state().n).toBe(2);
  });

  it('tells its listeners of each change until they unsubscribe', () => {
    const c = createController({ n: 0 }, () => {});
    const listener = vi.fn();
    const unsubscribe = c.controls.subscribe(listener);
    c.set({ n: 1 });
    c.set({ n: 1 });
    expect(listener).toHaveBeenCalledTimes(1);
    unsubscribe();
    c.set({ n: 2 });
    expect(listener).toHaveBeenCalledTimes(1);
    expect(c.controls.state()).toEqual({ n: 2 });
  });

  it('keeps a repeating slot asked again at its period, and replaces it at another or a waiting timer', () => {
    const fn = vi.fn();
    const c = createController({ n: 0 }, () => {});
    c.controls.start();
    c.every('poll', 100, fn);
    vi.advanceTimersByTime(60);
    c.every('poll', 100, fn);
    vi.advanceTimersByTime(40);
    expect(fn).toHaveBeenCalledTimes(1);
    c.every('poll', 500, fn);
    vi.advanceTimersByTime(400);
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(100);
    expect(fn).toHaveBeenCalledTimes(2);

    const mark = vi.fn();
    c.after('mark', 100, mark);
    vi.advanceTimersByTime(60);
    c.after('mark', 100, mark);
    vi.advanceTimersByTime(60);
    expect(mark).not.toHaveBeenCalled();
    vi.advanceTimersByTime(40);
    expect(mark).toHaveBeenCalledTimes(1);
    c.controls.stop();
  });
});
