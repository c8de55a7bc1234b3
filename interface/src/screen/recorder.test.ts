import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createScreenRecorder, type RecorderDeps } from './recorder';
import type { DisplayInfo } from './rules';

type Answer = unknown | ((args: unknown) => unknown);

function setup(answers: Record<string, Answer> = {}) {
  const calls: { cmd: string; args: unknown }[] = [];
  const handlers = new Map<string, (m: { payload: unknown }) => void>();
  const posts: { path: string; body: unknown }[] = [];
  const log = vi.fn();
  const table: Record<string, Answer> = {
    start_screen_recording: '/data/screen_recording_1.mp4',
    get_screen_recording_status: { is_recording: true, duration_seconds: 1.5, file_path: '/data/screen_recording_1.mp4' },
    stop_screen_recording: { is_recording: false, duration_seconds: 4.2, file_path: '/data/screen_recording_1.mp4' },
    take_screenshot: () => {
      throw 'Command take_screenshot not found';
    },
    ...answers,
  };
  const deps: RecorderDeps = {
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      const a = table[cmd];
      return (typeof a === 'function' ? (a as (x: unknown) => unknown)(args) : a) as never;
    },
    async listen(event, handler) {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    api: {
      async post(path, body) {
        posts.push({ path, body });
        const a = table[`POST ${path}`];
        if (typeof a === 'function') return (a as (x: unknown) => unknown)(body) as never;
        if (path === 'recordings') return { recording: { id: 'r1' } } as never;
        if (path === 'recordings/presign') return { uploadUrl: 'https://127.0.0.1/upload/r1' } as never;
        return {} as never;
      },
    },
    readFile: async () => new Uint8Array([137, 80, 78, 71]),
    log,
    now: () => new Date(2026, 0, 2, 3, 4, 5),
  };
  const recorder = createScreenRecorder(deps);
  const cmds = () => calls.map((c) => c.cmd).filter((c) => c !== 'get_screen_recording_status');
  return { recorder, deps, calls, cmds, handlers, posts, log, s: recorder.state };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

async function recordFullScreen(r: ReturnType<typeof setup>) {
  await r.recorder.chooseTarget();
  expect(r.s().countdown).toBe(3);
  r.recorder.skipCountdown();
  await vi.advanceTimersByTimeAsync(0);
  expect(r.s().recording).toBe(true);
}

describe('the screen recorder page', () => {
  it('records, polls every 500 ms, stops and uploads the MP4, then deletes it', async () => {
    const r = setup();
    await recordFullScreen(r);
    expect(r.calls[0]).toEqual({
      cmd: 'start_screen_recording',
      args: { mode: 'fullscreen', rect: null, windowId: null, showClicks: false },
    });
    expect(r.calls[1]).toEqual({ cmd: 'plugin:window|show', args: { label: 'main' } });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(r.calls.filter((c) => c.cmd === 'get_screen_recording_status')).toHaveLength(2);
    expect(r.s().elapsed).toBe(1.5);
    expect(r.log).toHaveBeenCalledWith('[RecordScreen] thumbnail capture failed:', 'Command take_screenshot not found');
    await r.recorder.stop();
    expect(r.s()).toMatchObject({ recording: false, uploaded: true, uploading: false, progress: 100, elapsed: 4.2 });
    expect(r.posts).toEqual([
      {
        path: 'recordings',
        body: {
          title: `Screen Recording ${new Date(2026, 0, 2, 3, 4, 5).toLocaleString()}`,
          durationSeconds: 5,
          type: 'screen_recording',
          mediaType: 'video',
        },
      },
      { path: 'recordings/presign', body: { recordingId: 'r1', contentType: 'video/mp4' } },
      { path: 'processing/start', body: { recordingId: 'r1' } },
    ]);
    expect(r.cmds().slice(-2)).toEqual(['upload_file_to_presigned_url', 'delete_local_file']);
    const polls = r.calls.length;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(r.calls.length).toBe(polls);
  });

  it('moves the bar from 30 to 90 as the native upload reports the bytes sent', async () => {
    const channels = new Map<number, (message: unknown) => void>();
    const seen: number[] = [];
    let finish!: () => void;
    const r = setup({
      upload_file_to_presigned_url: (args: unknown) => {
        const send = channels.get((args as { onProgress: number }).onProgress)!;
        seen.push(r.s().progress);
        for (const sent of [0, 100, 400]) {
          send({ sent, total: 400 });
          seen.push(r.s().progress);
        }
        return new Promise<null>((resolve) => (finish = () => resolve(null)));
      },
    });
    const deps = r.deps;
    deps.openChannel = (onMessage) => {
      channels.set(3, onMessage);
      return { id: 3, close: () => channels.delete(3) };
    };
    await recordFullScreen(r);
    const stopped = r.recorder.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([30, 30, 45, 90]);
    expect(r.s().uploading).toBe(true);
    finish();
    await stopped;
    expect(channels.size).toBe(0);
    expect(r.s()).toMatchObject({ uploaded: true, progress: 100 });
  });

  it('keeps the file and shows the failure when the native upload is refused', async () => {
    const refusal = 'curl upload failed (status Some(22)): curl: (22) The requested URL returned error: 403\n';
    const r = setup({
      upload_file_to_presigned_url: () => {
        throw refusal;
      },
    });
    await recordFullScreen(r);
    await r.recorder.stop();
    expect(r.s()).toMatchObject({ uploaded: false, uploading: false, recording: false, error: `Upload failed: ${refusal}` });
    expect(r.cmds()).not.toContain('delete_local_file');
    expect(r.log).toHaveBeenCalledWith('Screen recording upload failed:', refusal);
  });

  it('keeps a failed upload for a retry, and the next action clears its error', async () => {
    const add = vi.fn();
    const r = setup({
      upload_file_to_presigned_url: () => {
        throw 'refused';
      },
    });
    const recorder = createScreenRecorder({ ...r.deps, failedUploads: { add } });
    await recorder.chooseTarget();
    recorder.skipCountdown();
    await vi.advanceTimersByTimeAsync(0);
    await recorder.stop();
    expect(add.mock.calls).toEqual([
      [
        {
          recordingId: 'r1',
          title: 'Screen Recording ' + new Date(2026, 0, 2, 3, 4, 5).toLocaleString(),
          filePath: '/data/screen_recording_1.mp4',
          contentType: 'video/mp4',
          deleteAfter: true,
          error: 'Upload failed: refused',
        },
      ],
    ]);
    expect(recorder.state()).toMatchObject({ failedId: 'r1', error: 'Upload failed: refused' });
    recorder.setMode('region');
    expect(recorder.state()).toMatchObject({ failedId: null, error: '' });
    recorder.dispose();
  });

  it('writes a failed service call as "Error: " and its message', async () => {
    const r = setup({
      'POST recordings/presign': () => {
        throw new Error('Unauthorized');
      },
    });
    await recordFullScreen(r);
    await r.recorder.stop();
    expect(r.s().error).toBe('Upload failed: Error: Unauthorized');
    expect(r.cmds()).not.toContain('upload_file_to_presigned_url');
  });

  it('shows a refused start on the idle view and brings the main window back', async () => {
    const r = setup({
      start_screen_recording: () => {
        throw 'That region is too small to record';
      },
    });
    await r.recorder.chooseTarget();
    r.recorder.skipCountdown();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.s()).toMatchObject({ recording: false, error: 'That region is too small to record' });
    expect(r.cmds()).toEqual(['start_screen_recording', 'plugin:window|show']);
  });

  it('keeps the recording view with the text when a stop fails while the recorder still runs', async () => {
    const r = setup({
      stop_screen_recording: () => {
        throw 'poisoned lock: another task failed inside';
      },
    });
    await recordFullScreen(r);
    await r.recorder.stop();
    expect(r.s()).toMatchObject({ recording: true, error: 'poisoned lock: another task failed inside' });
  });

  it.each([
    ['names this recording', '/data/screen_recording_1.mp4', true],
    ['names another file', '/data/screen_recording_0.mp4', false],
    ['names none', null, false],
  ])('goes idle when the stop is refused because nothing records; the status %s', async (_n, filePath, uploads) => {
    let running = true;
    const r = setup({
      get_screen_recording_status: () => ({ is_recording: running, duration_seconds: running ? 7 : 0, file_path: filePath }),
      stop_screen_recording: () => {
        throw 'Not recording';
      },
    });
    await recordFullScreen(r);
    await vi.advanceTimersByTimeAsync(500);
    running = false;
    await r.recorder.stop();
    expect(r.s().recording).toBe(false);
    expect(r.s().uploaded).toBe(uploads);
    expect(r.s().error).toBe(uploads ? '' : 'Not recording');
    if (uploads) expect((r.posts[0].body as { durationSeconds: number }).durationSeconds).toBe(7);
    expect(r.cmds().includes('upload_file_to_presigned_url')).toBe(uploads);
  });

  const FAILURE =
    'Recording stopped: could not write /data/screen_recording_1.mp4: No space left on device. What was recorded until then is kept.';

  it.each([
    // how the page learns it, the stop's refusal
    ['from the status poll', null],
    ['from a refused stop', FAILURE],
    ['from the status after a stop refused "Not recording"', 'Not recording'],
  ])('a recording whose file could not be written: the page says so %s and sends nothing', async (_how, refusal) => {
    let failed = false;
    const r = setup({
      get_screen_recording_status: () => ({
        is_recording: !failed,
        duration_seconds: 3,
        file_path: '/data/screen_recording_1.mp4',
        error: failed ? FAILURE : null,
      }),
      stop_screen_recording: () => {
        throw refusal ?? FAILURE;
      },
    });
    await recordFullScreen(r);
    failed = true;
    if (refusal === null) await vi.advanceTimersByTimeAsync(500);
    else await r.recorder.stop();
    expect(r.s()).toMatchObject({ recording: false, uploading: false, uploaded: false, error: FAILURE });
    expect(r.posts).toEqual([]);
    expect(r.cmds()).not.toContain('upload_file_to_presigned_url');
    expect(r.cmds()).not.toContain('delete_local_file');
    // The poll ended with the recording.
    const polls = () => r.calls.filter((c) => c.cmd === 'get_screen_recording_status').length;
    const before = polls();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(polls()).toBe(before);
  });

  it('records the region that the selector sends, after its countdown', async () => {
    const r = setup();
    r.recorder.setMode('region');
    await vi.advanceTimersByTimeAsync(0);
    r.handlers.get('region-selector://cancelled')!({ payload: null });
    expect(r.s().countdown).toBeNull();
    r.handlers.get('region-selector://result')!({ payload: { x: -1820, y: 50, width: 300, height: 200 } });
    expect(r.s().countdown).toBe(3);
    await vi.advanceTimersByTimeAsync(2_400);
    expect(r.calls[0]).toEqual({
      cmd: 'start_screen_recording',
      args: { mode: 'region', rect: { x: -1820, y: 50, width: 300, height: 200 }, windowId: null, showClicks: false },
    });
  });

  const display = (index: number, isPrimary = false): DisplayInfo => ({
    index, name: `\\\\.\\DISPLAY${index + 1}`, x: index * 1920, y: 0, width: 1920, height: 1080, scaleFactor: 1, isPrimary,
  });
  it.each([
    ['one display', [display(3, true)], 3],
    ['no display', [], 0],
  ])('region mode with %s opens the selector at once', async (_n, displays, index) => {
    const r = setup({ list_displays: displays });
    r.recorder.setMode('region');
    await r.recorder.chooseTarget();
    expect(r.s().displays).toBeNull();
    expect(r.calls.at(-1)).toEqual({ cmd: 'open_region_selector', args: { displayIndex: index } });
  });

  it('region mode with two displays offers the picker in list order', async () => {
    const r = setup({ list_displays: [display(0, true), display(1)] });
    r.recorder.setMode('region');
    await r.recorder.chooseTarget();
    expect(r.s().displays?.map((d) => d.index)).toEqual([0, 1]);
    await r.recorder.pickDisplay(r.s().displays![1]);
    expect(r.s().displays).toBeNull();
    expect(r.calls.at(-1)).toEqual({ cmd: 'open_region_selector', args: { displayIndex: 1 } });
  });

  it.each([
    ['region', 'list_displays', 'Failed to list displays: boom'],
    ['region', 'open_region_selector', 'Failed to open region selector: boom'],
    ['window', 'list_recordable_windows', 'Failed to list windows: boom'],
  ] as const)('mode %s: a refused %s shows "%s"', async (mode, cmd, text) => {
    const r = setup({
      list_displays: [],
      [cmd]: () => {
        throw 'boom';
      },
    });
    r.recorder.setMode(mode);
    await r.recorder.chooseTarget();
    expect(r.s()).toMatchObject({ error: text, displays: null, windows: null, countdown: null });
  });

  it('records the window picked from the list; Esc in the countdown starts nothing', async () => {
    const w = { windowId: 65552, ownerName: 'notepad.exe', title: 'Notes', width: 800, height: 600 };
    const r = setup({ list_recordable_windows: [w] });
    r.recorder.setMode('window');
    await r.recorder.chooseTarget();
    r.recorder.pickWindow(r.s().windows![0]);
    expect(r.s().windows).toBeNull();
    r.recorder.cancelCountdown();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(r.cmds()).toEqual(['list_recordable_windows']);
    await r.recorder.chooseTarget();
    r.recorder.pickWindow(r.s().windows![0]);
    await vi.advanceTimersByTimeAsync(2_400);
    expect(r.calls.find((c) => c.cmd === 'start_screen_recording')?.args).toMatchObject({ mode: 'window', windowId: 65552 });
  });

  it('takes the thumbnail 1 s after the start', async () => {
    const r = setup({ take_screenshot: '/data/screenshot_1.png' });
    await recordFullScreen(r);
    await vi.advanceTimersByTimeAsync(999);
    expect(r.s().thumbnail).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(r.calls.find((c) => c.cmd === 'take_screenshot')?.args).toEqual({ mode: 'fullscreen' });
    expect(r.s().thumbnail).toBe('data:image/png;base64,iVBORw==');
  });
});
