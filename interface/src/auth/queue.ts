// The sign-in queue: operations run one after another, each once the previous one has settled, whatever
// its outcome.

export type Queue = <T>(operation: () => Promise<T>) => Promise<T>;

export function createQueue(): Queue {
  let tail: Promise<unknown> = Promise.resolve();
  return (operation) => {
    const run = tail.then(operation);
    tail = run.catch(() => {});
    return run;
  };
}
