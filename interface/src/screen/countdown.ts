// The countdown before a screen recording: 3, 2, 1 a step of 800 ms each, then 0 ("GO") and the start at
// once, 2,400 ms after the 3. A click starts at once, Esc cancels; it ends at most once.

export const COUNTDOWN_FROM = 3;
export const COUNTDOWN_STEP_MS = 800;

export interface Countdown {
  /** A click on the overlay: starts at once. */
  skip(): void;
  /** Esc: nothing starts. */
  cancel(): void;
  /** Ends the timers without starting or cancelling (the page closes). */
  dispose(): void;
}

export function startCountdown(handlers: {
  onNumber(n: number): void;
  onStart(): void;
  onCancel(): void;
}): Countdown {
  let n = COUNTDOWN_FROM;
  let ended = false;
  const end = () => {
    ended = true;
    clearInterval(timer);
  };
  const start = () => {
    if (ended) return;
    end();
    handlers.onStart();
  };
  const timer = setInterval(() => {
    if (ended) return;
    n -= 1;
    handlers.onNumber(n);
    if (n <= 0) start();
  }, COUNTDOWN_STEP_MS);
  handlers.onNumber(n);
  return {
    skip: start,
    cancel() {
      if (ended) return;
      end();
      handlers.onCancel();
    },
    dispose: end,
  };
}
