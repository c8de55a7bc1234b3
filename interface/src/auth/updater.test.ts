import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CHECK_INTERVAL_MS, createUpdater } from './updater';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the updater', () => {
  it('a check while a download runs leaves its state; a failed install says why; "Try again" runs it again; "Later" hides it', async () => {
    let finish!: (ok: boolean) => void;
    const calls: unknown[][] = [];
    const invoke = vi.fn(async (cmd: string, args?: unknown) => {
      calls.push([cmd, args]);
      if (cmd === 'plugin:updater|check') return { version: '2.0.0', rid: 3 };
      if (cmd === 'plugin:updater|download_and_install')
        return new Promise((resolve, reject) => (finish = (ok) => (ok ? resolve(null) : reject(new Error('bad signature')))));
      return null;
    }) as never;
    let send!: (message: unknown) => void;
    const updater = createUpdater({
      invoke,
      openChannel: (handler) => {
        send = handler as never;
        return { id: 1, close: vi.fn() };
      },
      openDownloadPage: async () => {},
    });
    updater.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.state().update).toEqual({ kind: 'available', version: '2.0.0', rid: 3 });
    updater.act('update');
    send({ event: 'Started', data: { contentLength: 200 } });
    send({ event: 'Progress', data: { chunkLength: 50 } });
    expect(updater.state().update).toEqual({ kind: 'downloading', version: '2.0.0', percent: 25 });
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(updater.state().update.kind).toBe('downloading');
    finish(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.state().update).toEqual({ kind: 'failed', version: '2.0.0', rid: 3, reason: 'bad signature' });
    updater.act('retry');
    expect(updater.state().update).toEqual({ kind: 'downloading', version: '2.0.0', percent: null });
    finish(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.state().update.kind).toBe('failed');
    expect(calls.filter(([cmd]) => cmd === 'plugin:updater|download_and_install')).toEqual([
      ['plugin:updater|download_and_install', { rid: 3, onEvent: 1 }],
      ['plugin:updater|download_and_install', { rid: 3, onEvent: 1 }],
    ]);
    updater.act('later');
    expect(updater.state().dismissed).toBe(true);
    updater.stop();
  });
});
