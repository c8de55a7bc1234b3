// The state of a page's rules: one record, replaced as a whole on every change, whose listeners (a view's
// useSyncExternalStore) are told of each change. A change that leaves every field as it was tells nobody.
export interface Store<T extends object> {
  get(): T;
  set(change: Partial<T>): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(change) {
      const next = { ...state, ...change };
      if ((Object.keys(next) as (keyof T)[]).every((k) => next[k] === state[k])) return;
      state = next;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
