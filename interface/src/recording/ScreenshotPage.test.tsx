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

beforeEach(() => {
  vi.useFakeTimers();
  xhr = installFakeXhr();
  native = fakeNative();
  calls = [];
  shot = async () => PNG_PATH;
  share = async () => ({ slug: 'abc123' });
  native.invoke.mockImplementation(async (cmd: string, args?: unknown) => {
    calls.push(`${cmd} ${JSON.stringify(args)}`);
    return cmd === 'take_screenshot' ? shot() : null;
  });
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
    await captureWith('Select Region');
    expect(calls).toEqual([
      'plugin:window|hide {"label":"main"}',
      'take_screenshot {"mode":"region"}',
      'plugin:window|show {"label":"main"}',
    ]);
    expect(api.post.mock.calls.map((c) => c[0])).toEqual(['recordings', 'recordings/presign', 'processing/start', 'share/create']);
    expect(api.post.mock.calls[0][1]).toMatchObject({ durationSeconds: 0, type: 'screenshot', mediaType: 'image' });
    expect(xhr.sent[0].headers).toEqual({ 'Content-Type': 'image/png' });
    expect(native.writeText).toHaveBeenCalledWith('https://site.example/s/abc123');
    expect(text()).toContain('Screenshot saved!');
    expect(text()).toContain('Share link copied to clipboard.');
  });

  it.each([
    ['Full Screen', 'fullscreen'],
    ['Select Region', 'region'],
    ['Window', 'window'],
  ])('"%s" asks the native side for a capture in mode "%s" and nothing else: no selector, no window list', async (label, mode) => {
    await captureWith(label);
    expect(calls.filter((c) => !c.startsWith('plugin:window|'))).toEqual([`take_screenshot {"mode":"${mode}"}`]);
    expect(text()).toContain('Screenshot saved!');
  });

  it('shows "Select area to capture..." until the capture answers', async () => {
    let answer: (path: string) => void = () => {};
    shot = () => new Promise((resolve) => (answer = resolve));
    page = await mount(<ScreenshotPage onBack={() => {}} />, native);
    await click(byText(page.container, 'Select Region'));
    await page.settle(300);
    expect(text()).toContain('Select area to capture...');
    expect(calls.at(-1)).toBe('take_screenshot {"mode":"region"}');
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
    await captureWith('Window');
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
