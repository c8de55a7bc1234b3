import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const road = vi.hoisted(() => ({
  createRecording: vi.fn(),
  presign: vi.fn(),
  browserPut: vi.fn(),
  startProcessing: vi.fn(),
  createShareLink: vi.fn(),
  localDateTime: () => '2026-03-04 09:05',
}));
vi.mock('../uploads/road', () => road);

import { CANCELLED_EVENT, RESULT_EVENT } from './rules';
import { createScreenshot, HIDE_WAIT_MS, type Screenshot } from './screenshot';

const PATH = '/data/screenshot_20260304_090500.png';
const RECT = { x: 1, y: 2, width: 30, height: 40 };
let calls: string[];
let shot: () => Promise<string>;
let displays: unknown[];
let handlers: Map<string, (message: { payload: unknown }) => void>;
let readFile: ReturnType<typeof vi.fn>;
let writeText: ReturnType<typeof vi.fn>;
let failedUploads: { add: ReturnType<typeof vi.fn> };
let s: Screenshot;

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  shot = async () => PATH;
  displays = [{ index: 0 }];
  handlers = new Map();
  readFile = vi.fn(async () => new Uint8Array([1, 2, 3]));
  writeText = vi.fn(async () => {});
  failedUploads = { add: vi.fn() };
  road.createRecording.mockResolvedValue('r1');
  road.presign.mockResolvedValue('https://bucket.example/put');
  road.browserPut.mockResolvedValue(undefined);
  road.startProcessing.mockResolvedValue(undefined);
  road.createShareLink.mockResolvedValue('https://site.example/s/abc');
  s = createScreenshot({
    invoke: (async (cmd: string, args?: Record<string, unknown>) => {
      calls.push(args && cmd === 'take_screenshot' ? `${cmd} ${JSON.stringify(args)}` : cmd);
      if (cmd === 'take_screenshot') return shot();
      if (cmd === 'list_displays') return displays;
      return null;
    }) as never,
    listen: (async (event: string, handler: (message: { payload: unknown }) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }) as never,
    loadFs: (async () => ({ readFile })) as never,
    loadClipboard: (async () => ({ writeText })) as never,
    failedUploads: failedUploads as never,
  });
  s.start();
});

afterEach(() => {
  s.stop();
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(HIDE_WAIT_MS);

describe('the screenshot controller', () => {
  it('hides the main window for the capture and shows it again before the upload', async () => {
    void s.choose('fullscreen');
    expect(s.state().phase).toBe('capturing');
    await settle();
    expect(calls).toEqual(['plugin:window|hide', 'take_screenshot {"mode":"fullscreen"}', 'plugin:window|show']);
    expect(road.createRecording).toHaveBeenCalledWith({ title: 'Screenshot 2026-03-04 09:05', durationSeconds: 0, type: 'screenshot', mediaType: 'image' });
  });

  const refused = (text: string) => () => Promise.reject(new Error(text));
  it.each<[string, () => void, string, string, string | null, boolean]>([
    // the capture, the phase then, the error shown, the entry kept for a retry, the link copied
    ['nothing failing, a link made', () => {}, 'done', '', null, true],
    ['no link made', () => void road.createShareLink.mockResolvedValue(null), 'done', '', null, false],
    ['a failed share link', () => void road.createShareLink.mockImplementation(refused('503')), 'done', '', null, false],
    ['a cancelled capture', () => void (shot = async () => Promise.reject('Screenshot cancelled')), 'idle', '', null, false],
    ['a failed capture', () => void (shot = async () => Promise.reject('No display')), 'idle', 'No display', null, false],
    ['a failed file read', () => void readFile.mockImplementation(refused('gone')), 'idle', 'Upload failed: Error: gone', null, false],
    ['a failed entry', () => void road.createRecording.mockImplementation(refused('401')), 'idle', 'Upload failed: Error: 401', null, false],
    ['a failed presign', () => void road.presign.mockImplementation(refused('403')), 'idle', 'Upload failed: Error: 403', 'r1', false],
    ['a failed PUT', () => void road.browserPut.mockImplementation(refused('Upload failed: 500')), 'idle', 'Upload failed: Error: Upload failed: 500', 'r1', false],
  ])('a capture with %s', async (_what, arrange, phase, error, failedId, copied) => {
    arrange();
    void s.choose('fullscreen');
    await settle();
    expect(s.state()).toMatchObject({ phase, error, failedId, linkCopied: copied });
    expect(writeText.mock.calls).toEqual(copied ? [['https://site.example/s/abc']] : []);
    expect(failedUploads.add.mock.calls).toEqual(
      failedId ? [[{ recordingId: 'r1', title: 'Screenshot 2026-03-04 09:05', filePath: PATH, contentType: 'image/png', deleteAfter: false, error }]] : [],
    );
  });

  it.each([
    // what comes before the selector's result, whether the result is captured
    ['this page opened the selector', () => s.choose('region'), true],
    ['the page opened nothing', async () => {}, false],
    ['the selector was cancelled', async () => (await s.choose('region'), handlers.get(CANCELLED_EVENT)!({ payload: null })), false],
    ['the page went', async () => (await s.choose('region'), s.stop()), false],
  ])('a region result after %s', async (_what, before, captured) => {
    await before();
    handlers.get(RESULT_EVENT)?.({ payload: RECT });
    await settle();
    expect(calls.includes(`take_screenshot ${JSON.stringify({ mode: 'region', rect: RECT })}`)).toBe(captured);
  });

  it('shows the display picker for two displays and opens the selector over the one picked', async () => {
    displays = [{ index: 0 }, { index: 1 }];
    await s.choose('region');
    expect(s.state().displays).toEqual(displays);
    await s.pickDisplay({ index: 1 } as never);
    expect(s.state().displays).toBeNull();
    handlers.get(RESULT_EVENT)!({ payload: RECT });
    await settle();
    expect(calls).toContain(`take_screenshot ${JSON.stringify({ mode: 'region', rect: RECT })}`);
  });

  it('a retry that worked from the page ends on the done view without a copied link', async () => {
    road.presign.mockRejectedValueOnce(new Error('403'));
    void s.choose('fullscreen');
    await settle();
    s.uploadedAgain();
    expect(s.state()).toMatchObject({ phase: 'done', linkCopied: false });
  });
});
