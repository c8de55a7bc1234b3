import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeXhr, type FakeXhr } from '../test/fakeXhr';
import { byText, click, fakeNative, mount, type FakeNative, type Mounted } from '../test/render';

const api = vi.hoisted(() => ({ post: vi.fn() }));
vi.mock('../client/api', () => ({ api }));
vi.mock('../client/website', () => ({ websiteUrl: (path: string) => `https://site.example/${path}` }));

import { ScreenshotPage } from './ScreenshotPage';

const PNG_PATH = '/data/org.tallowick.desktop/screenshot_20260304_090500.png';
let native: FakeNative;
let page: Mounted | null;
let xhr: FakeXhr;
let shot: () => Promise<string>;
let share: () => Promise<unknown>;
let calls: string[];
let answers: Record<string, () => Promise<unknown>>;
let handlers: Map<string, (message: { payload: unknown }) => void>;
const DISPLAY = { index: 0, name: 'DP-1', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1, isPrimary: true };
const WINDOW = { windowId: 42, ownerName: 'zenity', title: 'Notes', width: 400, height: 300 };

beforeEach(() => {
  vi.useFakeTimers();
  xhr = installFakeXhr();
  native = fakeNative();
  calls = [];
  shot = async () => PNG_PATH;
  share = async () => ({ slug: 'abc123' });
  answers = { list_displays: async () => [DISPLAY], list_recordable_windows: async () => [WINDOW] };
  native.invoke.mockImplementation(async (cmd: string, args?: unknown) => {
    calls.push(`${cmd} ${JSON.stringify(args)}`);
    if (cmd === 'take_screenshot') return shot();
    return answers[cmd] ? answers[cmd]() : null;
  });
  handlers = new Map();
  (native.listen as unknown as ReturnType<typeof vi.fn>).mockImplementation(
    async (event: string, handler: (message: { payload: unknown }) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  );
  native.loadFs = async () => ({ readFile: async () => new Uint8Array([137, 80, 78, 71]) }) as never;
  api.post.mockReset().mockImplementation(async (path: string) => {
    if (path === 'recordings') return { recording: { id: 'rec-s' } };
    if (path === 'recordings/presign') return { uploadUrl: 'https://uploads.example/put/rec-s' };
    if (path === 'share/create') return share();
    return { success: true };
  });
});
afterEach(() => {
  page?.unmount();
  page = null;
  xhr.restore();
  vi.useRealTimers();
});

async function captureWith(mode: string) {
  page = await mount(<ScreenshotPage onBack={() => {}} />, native);
  await click(byText(page.container, mode));
  await page.settle(300);
  await page.settle();
}
const text = () => page!.container.textContent ?? '';
const alertText = () => page!.container.querySelector('[role=alert]')?.textContent ?? null;

describe('screenshot page', () => {
  it('hides the main window for 300 ms, captures, uploads and copies the share link', async () => {
    await captureWith('Full Screen');
    expect(calls).toEqual([
      'plugin:window|hide {"label":"main"}',
      'take_screenshot {"mode":"fullscreen"}',
      'plugin:window|show {"label":"main"}',
    ]);
    expect(api.post.mock.calls.map((c) => c[0])).toEqual(['recordings', 'recordings/presign', 'processing/start', 'share/create']);
    expect(api.post.mock.calls[0][1]).toMatchObject({ durationSeconds: 0, type: 'screenshot', mediaType: 'image' });
    expect(xhr.sent[0].headers).toEqual({ 'Content-Type': 'image/png' });
    expect(native.writeText).toHaveBeenCalledWith('https://site.example/s/abc123');
    expect(text()).toContain('Screenshot saved!');
    expect(text()).toContain('Share link copied to clipboard.');
  });

  const RECT = { x: 10, y: 20, width: 300, height: 200 };
  const SECOND = { ...DISPLAY, index: 1, name: 'HDMI-1', x: 1920, isPrimary: false };
  const region = `take_screenshot ${JSON.stringify({ mode: 'region', rect: RECT })}`;
  const emit = (event: string, payload: unknown) => act(async () => handlers.get(event)!({ payload }));
  const dragged = () => emit('region-selector://result', RECT);
  it.each([
    ['the region dragged over the only display', 'Select Region', [DISPLAY], ['open_region_selector {"displayIndex":0}'], dragged, region],
    [
      'the region dragged on the display picked from two',
      'Select Region',
      [DISPLAY, SECOND],
      [],
      async () => {
        await click(byText(page!.container, 'HDMI-1'));
        expect(calls.at(-1)).toBe('open_region_selector {"displayIndex":1}');
        await dragged();
      },
      region,
    ],
    [
      'the window picked from the list',
      'Window',
      [DISPLAY],
      [],
      () => click(byText(page!.container, 'zenity')),
      'take_screenshot {"mode":"window","windowId":42}',
    ],
  ])('captures %s', async (_what, label, displays, opened, pick, call) => {
    answers.list_displays = async () => displays;
    page = await mount(<ScreenshotPage onBack={() => {}} />, native);
    await click(byText(page.container, label));
    await page.settle();
    expect(calls.slice(1)).toEqual(opened);
    await pick();
    await page.settle(300);
    await page.settle();
    expect(calls.filter((c) => !c.startsWith('list_') && !c.startsWith('open_'))).toEqual([
      'plugin:window|hide {"label":"main"}',
      call,
      'plugin:window|show {"label":"main"}',
    ]);
    expect(text()).toContain('Screenshot saved!');
  });

  it.each([
    ['list_displays', 'Select Region', 'Failed to list displays: no RandR'],
    ['open_region_selector', 'Select Region', 'Failed to open region selector: no RandR'],
    ['list_recordable_windows', 'Window', 'Failed to list windows: no RandR'],
  ])('a refused %s shows "%s" road\'s text and captures nothing', async (cmd, label, shown) => {
    answers[cmd] = () => Promise.reject('no RandR');
    page = await mount(<ScreenshotPage onBack={() => {}} />, native);
    await click(byText(page.container, label));
    await page.settle();
    expect(alertText()).toBe(shown);
    expect(calls.some((c) => c.startsWith('take_screenshot'))).toBe(false);
  });

  it('a cancelled selector or picker captures nothing, and a region it did not ask for is ignored', async () => {
    page = await mount(<ScreenshotPage onBack={() => {}} />, native);
    await click(byText(page.container, 'Select Region'));
    await page.settle();
    await emit('region-selector://cancelled', null);
    await emit('region-selector://result', RECT);
    await click(byText(page.container, 'Window'));
    await page.settle();
    await click(byText(page.container, 'Cancel'));
    await page.settle(300);
    expect(calls.some((c) => c.startsWith('take_screenshot') || c.startsWith('plugin:window|hide'))).toBe(false);
    expect(text()).toContain('Capture mode:');
  });

  it('shows "Select area to capture..." until the capture answers', async () => {
    let answer: (path: string) => void = () => {};
    shot = () => new Promise((resolve) => (answer = resolve));
    page = await mount(<ScreenshotPage onBack={() => {}} />, native);
    await click(byText(page.container, 'Full Screen'));
    await page.settle(300);
    expect(text()).toContain('Select area to capture...');
    expect(calls.at(-1)).toBe('take_screenshot {"mode":"fullscreen"}');
    answer(PNG_PATH);
    await page.settle();
    expect(text()).toContain('Screenshot saved!');
  });

  it.each([
    ['a refused share step', () => Promise.reject(new Error('Share failed'))],
    ['an answer without a slug', async () => ({})],
  ])('after %s the done view says the link could not be made', async (_what, answer) => {
    share = answer;
    await captureWith('Full Screen');
    expect(text()).toContain('Screenshot saved!');
    expect(text()).toContain('The share link could not be made.');
    expect(text()).not.toContain('Share link copied to clipboard.');
    expect(native.writeText).not.toHaveBeenCalled();
  });

  it.each([
    ['Command take_screenshot not found', 'Command take_screenshot not found'],
    ['Screenshot cancelled by user', null],
  ])('a capture refused with "%s" shows %s and brings the main window back', async (refusal, shown) => {
    shot = () => Promise.reject(refusal);
    await captureWith('Full Screen');
    expect(alertText()).toBe(shown);
    expect(calls.at(-1)).toBe('plugin:window|show {"label":"main"}');
    expect(text()).toContain('Capture mode:');
    expect(api.post).not.toHaveBeenCalled();
  });

  it('a PUT refused with 403 shows "Upload failed: Error: Upload failed: 403" on the idle view', async () => {
    xhr.answer = 403;
    await captureWith('Full Screen');
    expect(alertText()).toBe('Upload failed: Error: Upload failed: 403');
    expect(text()).toContain('Capture mode:');
  });
});
