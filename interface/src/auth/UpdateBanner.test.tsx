import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { websiteUrl } from '../client/website';
import { makeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { UpdateBanner } from './UpdateBanner';
import { CHECK_INTERVAL_MS } from './updater';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let container: HTMLDivElement;
let root: Root;
let install: { resolve(): void; reject(error: unknown): void; onEvent: number } | null;

function text() {
  return container.textContent ?? '';
}

function click(label: string) {
  const button = [...container.querySelectorAll('button')].find((b) => b.textContent === label);
  if (!button) throw new Error(`no button ${label} in ${text()}`);
  act(() => button.click());
}

async function fire(payload: unknown) {
  await act(async () => bridge.fire(install!.onEvent, payload));
}

async function mount() {
  root = createRoot(container);
  await act(async () => root.render(<UpdateBanner />));
}

beforeEach(() => {
  bridge = makeFakeBridge();
  window.__TALLOWICK_INTERNALS__ = bridge;
  bridge.answers.set('plugin:updater|check', { rid: 7, version: '1.0.7', currentVersion: '1.0.6' });
  install = null;
  bridge.answers.set(
    'plugin:updater|download_and_install',
    (args: { onEvent: number }) =>
      new Promise<void>((resolve, reject) => {
        install = { resolve, reject, onEvent: args.onEvent };
      }),
  );
  container = document.createElement('div');
  document.body.append(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  delete window.__TALLOWICK_INTERNALS__;
  vi.useRealTimers();
});

describe('UpdateBanner', () => {
  it('shows nothing when the check finds no update', async () => {
    bridge.answers.set('plugin:updater|check', null);
    await mount();
    expect(container.innerHTML).toBe('');
  });

  it('downloads without a known size showing no percent, then installs and restarts', async () => {
    await mount();
    expect(text()).toContain('Version 1.0.7 is available');
    click('Update now');
    await vi.waitFor(() => expect(install).not.toBeNull());
    expect(bridge.calls.at(-1)).toMatchObject({ cmd: 'plugin:updater|download_and_install', args: { rid: 7 } });
    await fire({ event: 'Started', data: { contentLength: null } });
    await fire({ event: 'Progress', data: { chunkLength: 4096 } });
    expect(text()).toContain('Downloading update…Keep Tallowick open');
    await fire({ event: 'Finished' });
    await act(async () => install!.resolve());
    expect(text()).toContain('Update installed');
    expect(bridge.calls.at(-1)?.cmd).toBe('plugin:process|restart');
    // The channel is closed once the download has ended.
    expect(bridge.callbacks.has(install!.onEvent)).toBe(false);
  });

  it('caps a known total at 99 % until the install has finished', async () => {
    await mount();
    click('Update now');
    await vi.waitFor(() => expect(install).not.toBeNull());
    await fire({ event: 'Started', data: { contentLength: 1000 } });
    await fire({ event: 'Progress', data: { chunkLength: 500 } });
    expect(text()).toContain('Downloading update… 50%');
    await fire({ event: 'Progress', data: { chunkLength: 500 } });
    expect(text()).toContain('Downloading update… 99%');
    await act(async () => install!.resolve());
    expect(text()).toContain('Update installed');
  });

  it('on the Linux desktop shows the failure and its reason with "Try again" and "Download manually", which opens the download page', async () => {
    bridge.metadata = { ...bridge.metadata, desktop: 'linux' };
    await mount();
    click('Update now');
    await vi.waitFor(() => expect(install).not.toBeNull());
    await act(async () => install!.reject('the update was not installed: the administrator\'s password was not given'));
    expect(text()).toContain('Update failed');
    expect(text()).toContain("the update was not installed: the administrator's password was not given");
    expect(text()).toContain('Try again');
    click('Download manually');
    expect(bridge.calls.at(-1)).toEqual({
      cmd: 'plugin:shell|open',
      args: { path: websiteUrl('download') },
    });
    click('Later');
    expect(container.innerHTML).toBe('');
  });

  it('checks again every 6 hours, but not during a download', async () => {
    vi.useFakeTimers();
    await mount();
    const checks = () => bridge.calls.filter((c) => c.cmd === 'plugin:updater|check').length;
    expect(checks()).toBe(1);
    await act(async () => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    expect(checks()).toBe(2);
    click('Update now');
    await act(async () => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    expect(checks()).toBe(2);
    expect(text()).toContain('Downloading update…');
  });
});
