import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const api = vi.hoisted(() => ({ post: vi.fn() }));
vi.mock('../client/api', () => ({ api }));
vi.mock('../client/website', () => ({ websiteUrl: (path: string) => `https://site.example/${path}` }));

import { CLIPBOARD_KEPT, clipboardTitle, uploadClipboard, type ClipboardRoad } from './clipboardRoad';

const item = (types: Record<string, string>) =>
  ({ types: Object.keys(types), getType: async (t: string) => new Blob([types[t]], { type: t }) }) as unknown as ClipboardItem;

let road: ClipboardRoad & { alert: ReturnType<typeof vi.fn>; writeText: ReturnType<typeof vi.fn>; refresh: ReturnType<typeof vi.fn> };
let puts: { url: string; init: RequestInit }[];

beforeEach(() => {
  puts = [];
  vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit) => {
    puts.push({ url, init });
    return new Response(null, { status: 403 });
  }));
  api.post.mockReset().mockImplementation(async (path: string) => {
    if (path === 'recordings') return { recording: { id: 'rec-c' } };
    if (path === 'recordings/presign') return { uploadUrl: 'https://uploads.example/put/rec-c' };
    if (path === 'share/create') return { slug: 'xyz' };
    return { success: true };
  });
  road = {
    read: async () => [],
    writeText: vi.fn(async () => {}),
    alert: vi.fn(),
    refresh: vi.fn(),
    now: () => new Date(2026, 2, 4, 9, 5),
  };
});
afterEach(() => vi.unstubAllGlobals());

describe('clipboard road', () => {
  it('names the upload by the date in US English', () => {
    expect(clipboardTitle(new Date(2026, 2, 4, 9, 5))).toBe('Clipboard — Mar 4, 2026, 9:05 AM');
    expect(clipboardTitle(new Date(2026, 11, 31, 23, 59))).toBe('Clipboard — Dec 31, 2026, 11:59 PM');
  });

  it('a clipboard of text only shows "No image found in clipboard" and creates nothing', async () => {
    road.read = async () => [item({ 'text/plain': 'hello' })];
    await uploadClipboard(road);
    expect(road.alert).toHaveBeenCalledWith('No image found in clipboard');
    expect(api.post).not.toHaveBeenCalled();
  });

  it('takes the first image type in item and type order, sends it whatever the PUT answers, and copies the link', async () => {
    road.read = async () => [item({ 'text/html': '<p>', 'text/plain': 'x' }), item({ 'text/plain': 'y', 'image/jpeg': 'J', 'image/png': 'P' })];
    await uploadClipboard(road);
    expect(api.post.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      ['recordings', { title: 'Clipboard — Mar 4, 2026, 9:05 AM', durationSeconds: 0, type: 'screenshot', mediaType: 'image' }],
      ['recordings/presign', { recordingId: 'rec-c', contentType: 'image/jpeg' }],
      ['processing/start', { recordingId: 'rec-c' }],
      ['share/create', { recordingId: 'rec-c' }],
    ]);
    expect(puts[0].url).toBe('https://uploads.example/put/rec-c');
    expect(puts[0].init).toMatchObject({ method: 'PUT', headers: { 'Content-Type': 'image/jpeg' } });
    expect((puts[0].init.body as Blob).type).toBe('image/jpeg');
    expect(road.writeText).toHaveBeenCalledWith('https://site.example/s/xyz');
    expect(road.refresh).toHaveBeenCalledTimes(1);
    expect(road.alert).not.toHaveBeenCalled();
  });

  it.each([
    ['a failure with a message', 'processing/start', new Error('No upload found for this recording'), 'No upload found for this recording'],
    ['a failure without one', 'processing/start', new Error(''), 'Failed to upload clipboard image'],
    ['a failure before the entry is made', 'recordings', new Error('Quota exceeded'), 'Quota exceeded'],
  ])('%s shows it in a message box; a made entry keeps the image for a retry', async (_what, failing, failure, shown) => {
    road.read = async () => [item({ 'image/png': 'P' })];
    const add = vi.fn();
    road.failedUploads = { add };
    api.post.mockImplementation(async (path: string) => {
      if (path === failing) throw failure;
      return path === 'recordings' ? { recording: { id: 'rec-c' } } : { uploadUrl: 'https://u.example/x' };
    });
    await uploadClipboard(road);
    const made = failing !== 'recordings';
    expect(road.alert).toHaveBeenCalledWith(made ? `${shown}\n${CLIPBOARD_KEPT}` : shown);
    expect(road.refresh).toHaveBeenCalledTimes(made ? 1 : 0);
    expect(add.mock.calls.map(([entry, bytes]) => [entry.recordingId, entry.contentType, bytes instanceof Blob])).toEqual(
      made ? [['rec-c', 'image/png', true]] : [],
    );
  });
});
