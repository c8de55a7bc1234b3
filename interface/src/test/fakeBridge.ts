// A stand-in for the bridge object that the native side injects into every page.
import type { NativeBridge } from '../lib/ipc';

export interface InvokeCall {
  cmd: string;
  args: unknown;
}

export interface FakeBridge extends NativeBridge {
  calls: InvokeCall[];
  callbacks: Map<number, (payload: unknown) => void>;
  /** Answers for commands: a value, or a function of the arguments; a thrown value rejects. */
  answers: Map<string, unknown>;
  /** Calls a registered callback as the native side would. */
  fire(id: number, payload: unknown): void;
}

/** `desktop`: what the native side says of its desktop ("linux" on the real Linux desktop), none by default. */
export function makeFakeBridge(label = 'main', desktop?: string): FakeBridge {
  let nextId = 1;
  const fake: FakeBridge = {
    calls: [],
    callbacks: new Map(),
    answers: new Map(),
    metadata: desktop ? { currentWindow: { label }, desktop } : { currentWindow: { label } },
    async invoke(cmd, args) {
      fake.calls.push({ cmd, args });
      const answer = fake.answers.get(cmd);
      return typeof answer === 'function' ? answer(args) : answer;
    },
    transformCallback(fn) {
      const id = nextId++;
      fake.callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      fake.callbacks.delete(id);
    },
    fire(id, payload) {
      const fn = fake.callbacks.get(id);
      if (!fn) throw new Error(`no callback ${id}`);
      fn(payload);
    },
  };
  return fake;
}

/** An answer that makes the command fail with this error value. */
export function failWith(error: unknown) {
  return () => {
    throw error;
  };
}
