// The page's own bindings to the native side. They go only through the bridge object that
// the native side injects before any script of the page runs.

export interface NativeBridge {
  /** Resolves with the command's JSON result; rejects with its error value (usually a string). */
  invoke(cmd: string, args?: object): Promise<unknown>;
  /** Several calls in one frame each way: a promise for each, with its own answer. */
  invokeAll?(calls: { cmd: string; args?: object }[]): Promise<unknown>[];
  /** Registers a callback that the native side may call; returns its id. */
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  /** `desktop`: "linux" on the real Linux desktop; absent where the desktop is the one the program stands for. */
  metadata: { currentWindow: { label: string }; desktop?: string };
  /** The pages' storage that the program keeps (lib/storage.ts); absent outside the program. */
  storage?: Storage;
}

declare global {
  interface Window {
    __TALLOWICK_INTERNALS__?: NativeBridge;
  }
}

/** What an event handler receives. */
export interface EventMessage<T = unknown> {
  event: string;
  /** The listener's event id, as answered by the listen command. */
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;
export type UnlistenFn = () => void;

function bridge(): NativeBridge {
  const internals = window.__TALLOWICK_INTERNALS__;
  if (!internals) throw new Error('native bridge is not available');
  return internals;
}

/** Invokes a command of the native side: one of the system's own commands or a command key. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export interface Call {
  cmd: string;
  args?: Record<string, unknown>;
}

/**
 * Invokes several commands together: they go to the native side in one frame, and the answers it gives at once
 * come back in one, so that the page is woken once for them. Each call keeps its own result or error.
 */
export function invokeAll(calls: Call[]): Promise<unknown>[] {
  try {
    const internals = bridge();
    if (internals.invokeAll) return internals.invokeAll(calls);
    return calls.map((c) => internals.invoke(c.cmd, c.args));
  } catch (error) {
    return calls.map(() => Promise.reject(error));
  }
}

/**
 * An invoke whose calls made in one task of the page go out together (through `all`, invokeAll's form), for a
 * page that asks several things at once on a timer; each call keeps its own answer.
 */
export function invokeTogether(all: (calls: Call[]) => Promise<unknown>[]) {
  let waiting: { call: Call; resolve: (value: unknown) => void; reject: (error: unknown) => void }[] = [];
  const send = () => {
    const sent = waiting;
    waiting = [];
    all(sent.map((w) => w.call)).forEach((answer, i) => answer.then(sent[i].resolve, sent[i].reject));
  };
  return <T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      waiting.push({ call: { cmd, args }, resolve: resolve as (value: unknown) => void, reject });
      if (waiting.length === 1) queueMicrotask(send);
    });
}

/**
 * Subscribes to an event from any source. Resolves with the function that ends the
 * subscription once the native side has registered the listener.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const internals = bridge();
  const handlerId = internals.transformCallback((message) => handler(message as EventMessage<T>));
  let eventId: number;
  try {
    eventId = (await internals.invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: handlerId,
    })) as number;
  } catch (error) {
    internals.unregisterCallback(handlerId);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    internals.unregisterCallback(handlerId);
    // The callback is gone, so nothing more is delivered even when the unlisten
    // command itself fails (for instance while the window is closing).
    internals.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

/** Emits an event to every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload });
}

/** Emits an event to the window with this label only. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: { kind: 'WebviewWindow', label }, event, payload });
}

/** The desktop the native side says this page runs on: "linux" on the real Linux desktop, else "windows". */
export function desktopKind(): 'linux' | 'windows' {
  return window.__TALLOWICK_INTERNALS__?.metadata?.desktop === 'linux' ? 'linux' : 'windows';
}

/** The label of the window that shows this page ("main", "dictate-hud" or "region-selector"). */
export function currentWindowLabel(): string {
  return bridge().metadata.currentWindow.label;
}
