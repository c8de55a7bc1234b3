// A stand-in for the web view's XMLHttpRequest: every PUT is recorded and answered by `answer`.
import { vi } from 'vitest';

export interface SentPut {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

export interface FakeXhr {
  sent: SentPut[];
  /** How the next requests end: a status, or "network" for a transport failure. */
  answer: number | 'network';
  /** Progress events reported before the answer, as [loaded, total]. */
  progress: [number, number][];
  restore(): void;
}

export function installFakeXhr(): FakeXhr {
  const state: FakeXhr = { sent: [], answer: 200, progress: [], restore: () => vi.unstubAllGlobals() };
  class Xhr {
    status = 0;
    upload: { onprogress: ((e: ProgressEvent) => void) | null } = { onprogress: null };
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    private request: SentPut = { method: '', url: '', headers: {}, body: undefined };
    open(method: string, url: string) {
      this.request = { method, url, headers: {}, body: undefined };
    }
    setRequestHeader(name: string, value: string) {
      this.request.headers[name] = value;
    }
    send(body: unknown) {
      this.request.body = body;
      state.sent.push(this.request);
      const answer = state.answer;
      const progress = [...state.progress];
      queueMicrotask(() => {
        for (const [loaded, total] of progress)
          this.upload.onprogress?.({ lengthComputable: true, loaded, total } as ProgressEvent);
        if (answer === 'network') {
          this.onerror?.();
        } else {
          this.status = answer;
          this.onload?.();
        }
      });
    }
  }
  vi.stubGlobal('XMLHttpRequest', Xhr);
  return state;
}
