// What a page's rules share apart from React: one state record with its listeners (lib/store), started and
// stopped with the view that shows it, and the timers, event listeners and other things it holds while
// started, all let go of on stop. Answers that come after a stop change nothing when they are set through
// `setLive` (or checked with `live`), and nothing is armed while stopped.
import { createStore, type Store } from '../lib/store';

/** What a view sees of a controller: the state, its changes, and the start and stop of the view's life. */
export interface Controlled<T extends object> {
  state(): T;
  subscribe: Store<T>['subscribe'];
  /** Starts once; a second start before a stop does nothing. */
  start(): void;
  stop(): void;
}

export interface Controller<T extends object> extends Store<T> {
  /** The four a module hands its view, to be spread into the object it returns. */
  readonly controls: Controlled<T>;
  /** Whether the controller is started: an answer that comes while not changes nothing. */
  live(): boolean;
  /** Sets while started only. */
  setLive(change: Partial<T>): void;
  /** Calls `fn` every `ms` until the stop; a slot already repeating at that period is kept as it is. */
  every(slot: string, ms: number, fn: () => void): void;
  /** Calls `fn` once after `ms`; a timer of the same slot still waiting is replaced. */
  after(slot: string, ms: number, fn: () => void): void;
  /** Adds the listener now and removes it on stop. */
  listen(
    target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>,
    type: string,
    handler: () => void,
  ): void;
  /** Runs `dispose` on the next stop. */
  own(dispose: () => void): void;
}

type Timer =
  | { kind: 'every'; ms: number; id: ReturnType<typeof setInterval> }
  | { kind: 'after'; id: ReturnType<typeof setTimeout> };

const clearTimer = (t: Timer) => (t.kind === 'every' ? clearInterval(t.id) : clearTimeout(t.id));

/** A controller whose `begin` runs on each start, after it counts as started. */
export function createController<T extends object>(initial: T, begin: () => void): Controller<T> {
  const store = createStore(initial);
  let running = false;
  const timers = new Map<string, Timer>();
  let owned: (() => void)[] = [];

  const drop = (slot: string) => {
    const t = timers.get(slot);
    if (t) clearTimer(t);
    timers.delete(slot);
  };

  const controls: Controlled<T> = {
    state: store.get,
    subscribe: store.subscribe,
    start() {
      if (running) return;
      running = true;
      begin();
    },
    stop() {
      if (!running) return;
      running = false;
      for (const t of timers.values()) clearTimer(t);
      timers.clear();
      const disposers = owned;
      owned = [];
      for (const dispose of disposers) dispose();
    },
  };

  return {
    ...store,
    controls,
    live: () => running,
    setLive(change) {
      if (running) store.set(change);
    },
    every(slot, ms, fn) {
      const t = timers.get(slot);
      if (!running || (t?.kind === 'every' && t.ms === ms)) return;
      drop(slot);
      timers.set(slot, { kind: 'every', ms, id: setInterval(fn, ms) });
    },
    after(slot, ms, fn) {
      if (!running) return;
      drop(slot);
      const id = setTimeout(() => {
        timers.delete(slot);
        fn();
      }, ms);
      timers.set(slot, { kind: 'after', id });
    },
    listen(target, type, handler) {
      if (!running) return;
      target.addEventListener(type, handler);
      owned.push(() => target.removeEventListener(type, handler));
    },
    own(dispose) {
      if (running) owned.push(dispose);
      else dispose();
    },
  };
}
