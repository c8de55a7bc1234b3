import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { byText, click, fakeNative, mount, type FakeNative, type Mounted } from '../test/render';

const api = vi.hoisted(() => ({ post: vi.fn() }));
vi.mock('../client/api', () => ({ api }));

import { makeFakeBridge } from '../test/fakeBridge';
import { failedUploads } from '../uploads/failedUploads';
import { RecorderPage } from './RecorderPage';
import type { RecorderMode, RecorderStatus } from './recorder';

const PATH = '/data/org.tallowick.desktop/recording_20260304_090500.wav';
let native: FakeNative;
let page: Mounted | null;
const onBack = vi.fn();
// What the recorder answers: the level of each status poll and the final status of the stop.
let level: () => number;
let statusAnswers: ((status: RecorderStatus) => Promise<RecorderStatus>) | null;
let stopAnswer: RecorderStatus | (() => never);
let uploadAnswer: () => Promise<null>;
let startAnswer: () => Promise<string>;
let calls: string[];

function status(change: Partial<RecorderStatus> = {}): RecorderStatus {
  return { is_recording: true, is_paused: false, duration_seconds: 1, file_path: PATH, audio_level: level(), ...change };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 4, 9, 5, 0));
  native = fakeNative();
  calls = [];
  level = () => 0.2;
  statusAnswers = null;
  stopAnswer = status({ is_recording: false, duration_seconds: 10.2, audio_level: 0 });
  uploadAnswer = async () => null;
  startAnswer = async () => PATH;
  native.invoke.mockImplementation(async (cmd: string, args?: unknown) => {
    if (!cmd.startsWith('get_')) calls.push(args ? `${cmd} ${JSON.stringify(args)}` : cmd);
    switch (cmd) {
      case 'start_audio_recording':
      case 'start_system_audio_recording':
        return startAnswer();
      case 'get_recording_status':
      case 'get_system_audio_status': {
        const s = status();
        return statusAnswers ? statusAnswers(s) : s;
      }
      case 'stop_audio_recording':
      case 'stop_system_audio_recording':
        if (typeof stopAnswer === 'function') stopAnswer();
        return stopAnswer;
      case 'toggle_pause_recording':
        return true;
      case 'upload_file_to_presigned_url':
        return uploadAnswer();
      default:
        return null;
    }
  });
  api.post.mockReset().mockImplementation(async (path: string, body: unknown) => {
    calls.push(`POST ${path} ${JSON.stringify(body)}`);
    if (path === 'recordings') return { recording: { id: 'rec-1' } };
    if (path === 'recordings/presign') return { uploadUrl: 'https://uploads.example/put/rec-1?sig=1' };
    return { success: true };
  });
  onBack.mockClear();
});
afterEach(() => {
  page?.unmount();
  page = null;
  vi.useRealTimers();
});

async function open(mode: RecorderMode = 'voice') {
  page = await mount(<RecorderPage mode={mode} onBack={onBack} />, native);
  return page;
}
const text = () => page!.container.textContent ?? '';
const button = (label: string) => page!.container.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
const dialog = () => page!.container.querySelector('[role=dialog]');
async function start() {
  await click(button('Start recording'));
  await page!.settle();
}

// jsdom draws no canvas: each drawing of the level bars is kept as its bars' heights and alphas.
let drawings: { height: number; alpha: number }[][];
const getContext = HTMLCanvasElement.prototype.getContext;
beforeEach(() => {
  drawings = [];
  HTMLCanvasElement.prototype.getContext = vi.fn(() => {
    let bars: { height: number; alpha: number }[] = [];
    const context = {
      globalAlpha: 1,
      fillStyle: '',
      setTransform() {},
      beginPath() {},
      fill() {},
      clearRect() {
        bars = [];
        drawings.push(bars);
      },
      roundRect(_x: number, _y: number, _w: number, height: number) {
        bars.push({ height, alpha: context.globalAlpha });
      },
    };
    return context;
  }) as never;
});
afterEach(() => {
  HTMLCanvasElement.prototype.getContext = getContext;
});

describe('recording and upload', () => {
  it('records, stops and sends the file through the native upload, step by step', async () => {
    await open();
    await start();
    expect(button('Back')!.disabled).toBe(true);
    await page!.settle(1000);
    expect(text()).toContain('Recording...');
    await click(button('Stop recording'));
    await page!.settle();
    const title = `Audio Recording ${new Date(2026, 2, 4, 9, 5, 1).toLocaleString()}`;
    expect(calls).toEqual([
      'start_audio_recording',
      'stop_audio_recording',
      `POST recordings ${JSON.stringify({ title, durationSeconds: 11, type: 'memo' })}`,
      `POST recordings/presign ${JSON.stringify({ recordingId: 'rec-1', contentType: 'audio/wav' })}`,
      `upload_file_to_presigned_url ${JSON.stringify({ filePath: PATH, uploadUrl: 'https://uploads.example/put/rec-1?sig=1', contentType: 'audio/wav', onProgress: 1 })}`,
      `POST processing/start ${JSON.stringify({ recordingId: 'rec-1' })}`,
    ]);
    expect(page!.container.querySelector('h1')!.textContent).toBe('Audio Recording');
    expect(text()).toContain('Recording uploaded!');
    expect(text()).toContain('0:10 recorded');
    await click(byText(page!.container, 'Done'));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it('shows the progress of each step while the file goes up', async () => {
    let release!: () => void;
    uploadAnswer = () => new Promise((r) => (release = () => r(null)));
    await open('system');
    await start();
    await click(button('Stop recording'));
    await page!.settle();
    expect(text()).toContain('Uploading...');
    const bar = () => page!.container.querySelector('[role=progressbar]')!.getAttribute('aria-valuenow');
    expect(bar()).toBe('30');
    expect(text()).toContain('30%');
    // The native upload's channel moves the bar from 30 to 85 as the file goes up.
    for (const [sent, shown] of [
      [0, '30'],
      [250, '44'],
      [1000, '85'],
    ] as const) {
      await act(async () => native.sendToChannels({ sent, total: 1000 }));
      expect(bar()).toBe(shown);
    }
    expect(text()).toContain('85%');
    await act(async () => release());
    expect(native.openChannelIds()).toEqual([]);
    await page!.settle();
    expect(text()).toContain('Recording uploaded!');
  });

  it.each([
    [0.4, 1],
    [12, 12],
    [10.2, 11],
  ])('a recording of %s s is created with durationSeconds %s', async (seconds, whole) => {
    stopAnswer = status({ is_recording: false, duration_seconds: seconds });
    await open();
    await start();
    await click(button('Stop recording'));
    await page!.settle();
    expect(api.post.mock.calls[0][1]).toMatchObject({ durationSeconds: whole });
  });

  it.each([
    [
      'the refused PUT of the native upload',
      () => Promise.reject('curl upload failed (status Some(22)): curl: (22) The requested URL returned error: 403\n'),
      'Upload failed: Error: Upload failed: 403',
    ],
    [
      'another refusal of the native upload',
      () => Promise.reject('curl upload failed (status Some(7)): curl: (7) Failed to connect\n'),
      'Upload failed: curl upload failed (status Some(7)): curl: (7) Failed to connect\n',
    ],
    ['a failure of the page', () => Promise.reject(new Error('Upload failed: 403')), 'Upload failed: Error: Upload failed: 403'],
  ])('%s shows its text on the idle view', async (_what, answer, shown) => {
    uploadAnswer = answer as () => Promise<null>;
    await open();
    await start();
    await click(button('Stop recording'));
    await page!.settle();
    expect(page!.container.querySelector('[role=alert]')!.textContent).toBe(shown);
    expect(button('Start recording')).not.toBeNull();
    expect(calls.some((c) => c.startsWith('POST processing/start'))).toBe(false);
  });

  it('a failed upload says where the file is kept; "Retry upload" sends it to the same entry', async () => {
    uploadAnswer = () => Promise.reject('curl: (7) Failed to connect');
    const bridge = makeFakeBridge();
    window.__TALLOWICK_INTERNALS__ = bridge;
    try {
      await open();
      await start();
      await click(button('Stop recording'));
      await page!.settle();
      expect(page!.container.textContent).toContain(`The file is kept at ${PATH}.`);
      expect(failedUploads.get('rec-1')).toMatchObject({ filePath: PATH, contentType: 'audio/wav' });
      await click(byText(page!.container, 'Retry upload'));
      await page!.settle();
      expect(bridge.calls.map((c) => c.cmd)).toEqual(['upload_file_to_presigned_url']);
      expect(calls.filter((c) => c.startsWith('POST recordings '))).toHaveLength(1);
      expect(calls.at(-1)).toBe('POST processing/start {"recordingId":"rec-1"}');
      expect(page!.container.textContent).toContain('Recording uploaded!');
      expect(failedUploads.get('rec-1')).toBeUndefined();
    } finally {
      failedUploads.remove('rec-1');
      delete window.__TALLOWICK_INTERNALS__;
    }
  });

  it('a stop without a file shows the idle view and uploads nothing', async () => {
    stopAnswer = status({ is_recording: false, file_path: null });
    await open();
    await start();
    await click(button('Stop recording'));
    await page!.settle();
    expect(button('Start recording')).not.toBeNull();
    expect(api.post).not.toHaveBeenCalled();
  });

  it('a refused start or stop shows its text; a refused stop keeps the recording view', async () => {
    startAnswer = () => Promise.reject('System audio recording already in progress.');
    await open('system');
    await start();
    expect(text()).toContain('System audio recording already in progress.');
    expect(button('Start recording')).not.toBeNull();
    startAnswer = async () => PATH;
    await start();
    stopAnswer = () => {
      throw 'Not recording';
    };
    await click(button('Stop recording'));
    await page!.settle();
    expect(text()).toContain('Not recording');
    expect(button('Stop recording')).not.toBeNull();
  });

  const FAILURE = `Recording stopped: could not write ${PATH}: No space left on device. What was recorded until then is kept.`;
  it.each([
    ['voice', 'the status poll'],
    ['system', 'a refused stop'],
  ] as const)('in mode %s a file that could not be written, learnt from %s, is told and not uploaded', async (mode, how) => {
    await open(mode);
    await start();
    await page!.settle(300);
    stopAnswer = () => {
      throw FAILURE;
    };
    if (how === 'a refused stop') {
      statusAnswers = async (s) => (calls.some((c) => c.startsWith('stop_')) ? { ...s, is_recording: false, error: FAILURE } : s);
      await click(button('Stop recording'));
    } else {
      statusAnswers = async (s) => ({ ...s, is_recording: false, error: FAILURE });
    }
    await page!.settle(300);
    expect(text()).toContain(FAILURE);
    expect(button('Start recording')).not.toBeNull();
    await page!.settle(1000);
    expect(api.post).not.toHaveBeenCalled();
    expect(calls.filter((c) => c.startsWith('upload_file_to_presigned_url'))).toEqual([]);
  });

  it('pauses and resumes in mode "voice" only', async () => {
    await open();
    await start();
    await click(button('Pause recording'));
    await page!.settle();
    expect(text()).toContain('Paused');
    page!.unmount();
    await open('system');
    await start();
    expect(button('Pause recording')).toBeNull();
  });
});

describe('the recording view', () => {
  // Every change the page makes to its elements while it records.
  async function changesOver(ms: number) {
    const changes: string[] = [];
    const name = (node: Node) => {
      const e = node instanceof Element ? node : node.parentElement!;
      if (e.matches('[data-levels]')) return 'bars';
      return e.closest('[data-elapsed]') ? 'clock' : e.querySelector('[data-icon], .material-symbols-outlined') ? 'badge' : e.tagName;
    };
    const observer = new MutationObserver((records) => records.forEach((r) => changes.push(`${name(r.target)} ${r.type}`)));
    observer.observe(page!.container, { subtree: true, childList: true, attributes: true, characterData: true });
    const before = drawings.length;
    await page!.settle(ms);
    observer.disconnect();
    // The canvas changes no attribute once sized: a drawing of the bars counts as its change.
    if (drawings.length > before) changes.push(`bars drawn ${drawings.length - before}`);
    return changes.filter((c, i) => c !== changes[i - 1]);
  }
  const heights = () => drawings.at(-1)!.map((b) => b.height);

  it('draws the clock, the bars and the badge from the polls, and changes nothing for a poll that shows nothing new', async () => {
    vi.setSystemTime(new Date(2026, 2, 4, 9, 5, 0, 0));
    await open();
    await start();
    expect(page!.container.querySelector('[data-elapsed]')!.textContent).toBe('0:00');
    // 40 polls of the same level fill the bars; the badge dims in the second half of each second.
    await page!.settle(4000);
    expect(new Set(heights())).toEqual(new Set([56]));
    expect(drawings.at(-1)!.map((b) => b.alpha).slice(-5)).toEqual([0.3 + (0.7 * 35) / 40, 1, 1, 1, 1]);
    expect(page!.container.querySelector('[data-elapsed]')!.textContent).toBe('0:01');
    expect(await changesOver(400)).toEqual([]);
    // A quiet poll at 4.5 s: the newest bar drops to 3 px, the badge dims; a loud one moves the quiet bar along.
    level = () => 0;
    expect(await changesOver(100)).toEqual(['badge attributes', 'bars drawn 1']);
    expect(heights().slice(-2)).toEqual([56, 3]);
    level = () => 0.2;
    expect(await changesOver(100)).toEqual(['bars drawn 1']);
    expect(heights().slice(-2)).toEqual([3, 56]);
  });
});

describe('muted-microphone warning', () => {
  // Polls every 100 ms from the start; the levels are quiet unless `loudAt` names the poll's time.
  async function recordQuietly(ms: number, loudAt: number[] = []) {
    const started = Date.now();
    level = () => (loudAt.includes(Date.now() - started) ? 0.01 : 0.009);
    await start();
    await page!.settle(ms);
  }

  it('shows the dialog over the recording view', async () => {
    await open();
    await recordQuietly(2500);
    expect(dialog()).not.toBeNull();
    expect(dialog()!.textContent).toContain('Your microphone seems muted');
    expect(text()).toContain('Recording...');
  });

  it('"Open System Settings" opens the microphone pane; a failure is ignored', async () => {
    await open();
    await recordQuietly(2500);
    const base = native.invoke.getMockImplementation()!;
    native.invoke.mockImplementation(async (cmd: string, args?: unknown) => {
      if (cmd === 'plugin:shell|open') throw 'not allowed';
      return base(cmd, args);
    });
    await click(byText(dialog()!, 'Open System Settings'));
    await page!.settle();
    expect(native.invoke).toHaveBeenCalledWith('plugin:shell|open', {
      path: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone',
    });
    expect(dialog()).toBeNull();
    expect(text()).toContain('Recording...');
  });

  it('"Cancel recording" stops and uploads like the stop button', async () => {
    await open();
    await recordQuietly(2500);
    await click(byText(dialog()!, 'Cancel recording'));
    await page!.settle();
    expect(dialog()).toBeNull();
    expect(calls).toContain('stop_audio_recording');
    expect(text()).toContain('Recording uploaded!');
  });
});
