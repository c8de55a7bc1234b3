// A value that tells its subscribers of every change: a new subscriber is called at once with the current
// value, and a subscriber that throws is ignored while the others are still called.
export interface Observable<T> {
  get(): T;
  set(value: T): void;
  subscribe(fn: (value: T) => void): () => void;
}

export function observable<T>(initial: T): Observable<T> {
  let value = initial;
  const subscribers = new Set<(value: T) => void>();
  const call = (fn: (value: T) => void) => {
    try {
      fn(value);
    } catch {
      // One subscriber's failure does not keep the others from the change.
    }
  };
  return {
    get: () => value,
    set(next) {
      value = next;
      for (const fn of [...subscribers]) call(fn);
    },
    subscribe(fn) {
      subscribers.add(fn);
      call(fn);
      return () => {
        subscribers.delete(fn);
      };
    },
  };
}
