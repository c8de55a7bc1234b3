import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeXhr, type FakeXhr } from '../test/fakeXhr';
import { byText, click, fakeNative, mount, type, type Mounted } from '../test/render';

const api = vi.hoisted(() => ({ post: vi.fn() }));
vi.mock('../client/api', () => ({ api }));
const probe = vi.hoisted(() => vi.fn(async () => 42));
vi.mock('./upload', async (original) => ({ ...(await original<typeof import('./upload')>()), probeDuration: probe }));

import { UploadPage } from './UploadPage';

let page: Mounted | null;
let xhr: FakeXhr;
const onBack = vi.fn();
const onUploaded = vi.fn();

/** A file of `size` bytes without allocating them. */
function fileOf(name: string, type: string, size: number): File {
  const file = new File(['x'], name, { type });
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

beforeEach(() => {
  vi.useFakeTimers();
  xhr = installFakeXhr();
  URL.createObjectURL = vi.fn(() => 'blob:preview');
  URL.revokeObjectURL = vi.fn();
  api.post.mockReset().mockImplementation(async (path: string) => {
    if (path === 'recordings') return { recording: { id: 'rec-9' } };
    if (path === 'recordings/presign') return { uploadUrl: 'https://uploads.example/put/rec-9' };
    return { success: true };
  });
  onBack.mockClear();
  onUploaded.mockClear();
});
afterEach(() => {
  page?.unmount();
  page = null;
  xhr.restore();
  vi.useRealTimers();
});

async function open() {
  page = await mount(<UploadPage onBack={onBack} onUploaded={onUploaded} />, fakeNative());
  return page;
}
async function choose(file: File) {
  const input = page!.container.querySelector<HTMLInputElement>('input[type=file]')!;
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
}
const title = () => page!.container.querySelector<HTMLInputElement>('input[aria-label=Title]');
const text = () => page!.container.textContent ?? '';

describe('upload page', () => {
  it('offers the picker with the 31 extensions', async () => {
    await open();
    expect(page!.container.querySelector('input[type=file]')!.getAttribute('accept')!.split(',')).toHaveLength(31);
    expect(text()).toContain('Drag & drop your files');
  });

  it('refuses a file over its limit and keeps the previous choice', async () => {
    await open();
    await choose(fileOf('team_sync-notes.mp3', 'audio/mpeg', 524_288_000));
    expect(title()!.value).toBe('team sync notes');
    expect(text()).toContain('500.0 MB');
    await choose(fileOf('huge.png', 'image/png', 52_428_801));
    expect(text()).toContain('Max 50MB for images');
    expect(page!.container.querySelector('[data-file-name]')!.textContent).toBe('team_sync-notes.mp3');
    await choose(fileOf('ok.png', 'image/png', 52_428_800));
    expect(page!.container.querySelector('[role=alert]')).toBeNull();
    expect(page!.container.querySelector('img')!.getAttribute('src')).toBe('blob:preview');
  });

  it('uploads an untyped file as "audio/m4a" with the probed duration, then returns home after 1 s', async () => {
    xhr.progress = [[1, 2]];
    await open();
    await choose(fileOf('memo', '', 10));
    await type(title()!, '');
    await click(byText(page!.container, 'Upload'));
    await page!.settle();
    expect(api.post.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      ['recordings', { title: 'memo', durationSeconds: 42, type: 'upload' }],
      ['recordings/presign', { recordingId: 'rec-9', contentType: 'audio/m4a' }],
      ['processing/start', { recordingId: 'rec-9' }],
    ]);
    expect(xhr.sent.map((s) => [s.method, s.url, s.headers])).toEqual([
      ['PUT', 'https://uploads.example/put/rec-9', { 'Content-Type': 'audio/m4a' }],
    ]);
    expect(text()).toContain('Uploaded!');
    expect(text()).toContain('AI is processing your recording...');
    await page!.settle(999);
    expect(onUploaded).not.toHaveBeenCalled();
    await page!.settle(1);
    expect(onUploaded).toHaveBeenCalledTimes(1);
  });

  it.each([
    [403, 'Upload failed: 403'],
    ['network', 'Network error'],
  ] as const)('a PUT ending with %s shows "%s" and keeps the choice and title', async (answer, shown) => {
    xhr.answer = answer;
    await open();
    await choose(fileOf('shot.png', 'image/png', 10));
    await click(byText(page!.container, 'Upload'));
    await page!.settle();
    expect(page!.container.querySelector('[role=alert]')!.textContent).toBe(shown);
    expect(title()!.value).toBe('shot');
    expect(byText(page!.container, 'Upload')!.hasAttribute('disabled')).toBe(false);
    expect(api.post).not.toHaveBeenCalledWith('processing/start', expect.anything());
  });
});
