import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { byText, click, fakeNative, mount, type Mounted } from '../test/render';

// The service is never reached from a test.
vi.mock('../client/api', () => ({ api: { get: vi.fn(async () => ({})), post: vi.fn(async () => ({})) } }));

type Meetings = typeof import('./index');
type Panel = typeof import('./AutoCapturePanel');

let bridge: FakeBridge;
let meetings: Meetings;
let panel: Panel;
let page: Mounted | null = null;

beforeEach(async () => {
  vi.useFakeTimers();
  window.localStorage.clear();
  bridge = makeFakeBridge();
  window.__TALLOWICK_INTERNALS__ = bridge;
  // The capture and the detector status are page-wide: each test starts with a fresh page.
  vi.resetModules();
  meetings = await import('./index');
  panel = await import('./AutoCapturePanel');
});

afterEach(() => {
  page?.unmount();
  page = null;
  delete window.__TALLOWICK_INTERNALS__;
  vi.useRealTimers();
});

async function show() {
  page = await mount(<panel.AutoCapturePanel />, fakeNative());
  return page;
}
const text = () => page!.container.textContent ?? '';

describe('the auto-capture panel', () => {
  it('flips and stores the toggles; the video check box shows only while auto-capture is on', async () => {
    await show();
    expect(text()).toContain('Auto-capture: ON');
    expect(page!.container.querySelector('input[type=checkbox]')).not.toBeNull();
    await click(page!.container.querySelector('input[type=checkbox]'));
    expect(window.localStorage.getItem('autoCaptureVideo')).toBe('false');
    await click(byText(page!.container, 'Auto-capture: ON'));
    expect(window.localStorage.getItem('autoCaptureMeetings')).toBe('false');
    expect(text()).toContain('Auto-capture: OFF');
    expect(text()).toContain('Not watching for meetings');
    expect(page!.container.querySelector('input[type=checkbox]')).toBeNull();
  });

  it('says so when the account has auto-join off', async () => {
    meetings.detectorStatus.setRunning(false, 'account-auto-join-off');
    await show();
    expect(text()).toContain('Auto-join is off for your account');
    expect(text()).toContain('Turn it on in Settings to record meetings automatically.');
  });

  it('"Record this meeting": "Starting…" until the recorder answers, then the running capture and "Stop & save"', async () => {
    let answer!: (path: string) => void;
    bridge.answers.set('start_system_audio_recording', () => new Promise((resolve) => (answer = resolve)));
    bridge.answers.set('stop_system_audio_recording', { is_recording: false, duration_seconds: 5, file_path: '/d/m.wav', audio_level: 0, media_type: 'audio' });
    await show();
    await click(byText(page!.container, 'Record this meeting'));
    expect(bridge.calls.find((c) => c.cmd === 'start_system_audio_recording')?.args).toEqual({ wantVideo: true });
    expect(page!.container.querySelector('[data-capture-phase="starting"]')?.textContent).toContain('Starting…');
    answer('/d/m.wav');
    await page!.settle();
    expect(text()).toContain('Recording meeting (video) · 0:00');
    await page!.settle(65_000);
    expect(text()).toContain('Recording meeting (video) · 1:05');
    // The detector's end of a meeting leaves a manual capture alone.
    await meetings.meetingCapture.stopAutoCapture('meeting-ended');
    expect(bridge.calls.some((c) => c.cmd === 'stop_system_audio_recording')).toBe(false);
    await click(byText(page!.container, 'Stop & save'));
    expect(bridge.calls.some((c) => c.cmd === 'stop_system_audio_recording')).toBe(true);
    expect(bridge.calls.find((c) => c.cmd === 'delete_local_file')?.args).toEqual({ filePath: '/d/m.wav' });
    expect(text()).toContain('Record this meeting');
  });
});
