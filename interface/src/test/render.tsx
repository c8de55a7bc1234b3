// Mounting a component for a test, with the native side replaced by a fake.
import { act, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { vi } from 'vitest';
import { nativeApi, NativeApiContext, type NativeApi } from '../lib/native';

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

export interface FakeNative extends NativeApi {
  invoke: ReturnType<typeof vi.fn> & NativeApi['invoke'];
  writeText: ReturnType<typeof vi.fn>;
  /** Sends the message to every channel the page has open, as the native side does. */
  sendToChannels(message: unknown): void;
  /** The ids of the channels open now. */
  openChannelIds(): number[];
}

/**
 * A native side whose commands answer through `invoke`, whose clipboard writes go to `writeText` and whose
 * channels are numbered from 1.
 */
export function fakeNative(): FakeNative {
  const writeText = vi.fn(async (_text: string) => {});
  const channels = new Map<number, (message: unknown) => void>();
  let nextChannel = 1;
  const openChannel = <T,>(onMessage: (message: T) => void) => {
    const id = nextChannel++;
    channels.set(id, onMessage as (message: unknown) => void);
    return { id, close: () => channels.delete(id) };
  };
  const fake: FakeNative = {
    ...nativeApi,
    invoke: vi.fn(async () => null) as FakeNative['invoke'],
    // Each call through `invoke`, so that what a test answers there answers these too.
    invokeAll: (calls) => calls.map((c) => fake.invoke(c.cmd, c.args)),
    listen: vi.fn(async () => () => {}) as unknown as NativeApi['listen'],
    openChannel,
    loadClipboard: async () => ({ writeText, readText: async () => '' }),
    writeText,
    sendToChannels: (message) => {
      for (const deliver of [...channels.values()]) deliver(message);
    },
    openChannelIds: () => [...channels.keys()],
  };
  return fake;
}

export interface Mounted {
  container: HTMLElement;
  unmount(): void;
  /** Runs pending promise callbacks (and, with fake timers, timers due by now) inside act. */
  settle(ms?: number): Promise<void>;
}

/**
 * Lets the modules that the page loads when they are first drawn (kit/lazy) load, and draws them: twice, since a
 * page that loads may draw another one that does.
 */
export async function drawLoaded() {
  for (let round = 0; round < 2; round++) await act(() => vi.dynamicImportSettled());
}

export async function mount(element: ReactElement, native: NativeApi): Promise<Mounted> {
  const container = document.createElement('div');
  document.body.append(container);
  let root: Root;
  await act(async () => {
    root = createRoot(container);
    root.render(<NativeApiContext.Provider value={native}>{element}</NativeApiContext.Provider>);
  });
  await drawLoaded();
  return {
    container,
    unmount() {
      act(() => root.unmount());
      container.remove();
    },
    async settle(ms = 0) {
      await act(async () => {
        if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(ms);
        else await new Promise((resolve) => setTimeout(resolve, ms));
      });
      await drawLoaded();
    },
  };
}

export async function click(element: Element | null | undefined) {
  if (!element) throw new Error('nothing to click');
  await act(async () => {
    element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    element.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
  await drawLoaded();
}

export function byText(root: ParentNode, text: string, selector = 'button'): HTMLElement | undefined {
  return [...root.querySelectorAll<HTMLElement>(selector)].find((e) => e.textContent?.includes(text));
}

/** Sets an input's value the way typing does, so React sees the change. */
export async function type(input: HTMLInputElement | HTMLTextAreaElement, value: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
