import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { contentTypeOf, LIMITS, probeDuration, sizeRefusal, titleFromName, uploadFields } from './upload';

const MiB = 1024 * 1024;

describe('size limits', () => {
  it.each([
    ['image/png', 52_428_800, 'Max 50MB for images'],
    ['video/mp4', 2_147_483_648, 'Max 2GB for video'],
    ['application/pdf', 104_857_600, 'Max 100MB for documents'],
    ['text/plain', 104_857_600, 'Max 100MB for documents'],
    ['audio/mpeg', 524_288_000, 'Max 500MB for audio'],
    ['', 524_288_000, 'Max 500MB for audio'],
  ])('%s: %s bytes are taken, one more is refused', (type, limit, message) => {
    expect(sizeRefusal({ type, size: limit })).toBeNull();
    expect(sizeRefusal({ type, size: limit + 1 })).toBe(message);
  });

  it('states the limits in MiB', () => {
    expect(Object.values(LIMITS).map((l) => l.bytes / MiB)).toEqual([50, 2048, 100, 500]);
  });
});

describe('recording entries of chosen files', () => {
  it.each([
    ['shot.png', 'image/png', 'screenshot', 'image', 0, 'image/png'],
    ['clip.mov', 'video/quicktime', 'upload', 'video', 7, 'video/quicktime'],
    ['notes.pdf', 'application/pdf', 'upload', 'document', 7, 'application/pdf'],
    ['todo.txt', 'text/plain', 'upload', 'document', 7, 'text/plain'],
    ['talk.mp3', 'audio/mpeg', 'upload', undefined, 7, 'audio/mpeg'],
    ['voice.amr', '', 'upload', undefined, 7, 'audio/m4a'],
  ])('%s (%s) is a %s of media type %s, %s s long, sent as %s', (name, type, recordingType, mediaType, seconds, contentType) => {
    expect(uploadFields({ name, type }, 'My title', 7)).toEqual({
      title: 'My title',
      durationSeconds: seconds,
      type: recordingType,
      ...(mediaType ? { mediaType } : {}),
    });
    expect(contentTypeOf({ type })).toBe(contentType);
  });

  it('an emptied title field sends the file name with its extension', () => {
    expect(uploadFields({ name: 'my_file-name.test.mp3', type: 'audio/mpeg' }, '', 3).title).toBe('my_file-name.test.mp3');
  });

  it.each([
    ['my_file-name.test.mp3', 'my file name.test'],
    ['Quarterly-review.pdf', 'Quarterly review'],
    ['no extension', 'no extension'],
    ['.hidden', ''],
    ['a__b--c.wav', 'a  b  c'],
  ])('the title of %s is "%s"', (name, title) => {
    expect(titleFromName(name)).toBe(title);
  });
});

describe('duration probe', () => {
  let made: HTMLMediaElement[];
  let revoked: string[];
  beforeEach(() => {
    vi.useFakeTimers();
    made = [];
    revoked = [];
    const create = document.createElement.bind(document);
    vi.spyOn(document, 'createElement').mockImplementation((tag: string) => {
      const element = create(tag);
      if (tag === 'audio' || tag === 'video') made.push(element as HTMLMediaElement);
      return element;
    });
    URL.createObjectURL = vi.fn(() => 'blob:probe');
    URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  const metadata = (element: HTMLMediaElement, duration: number) => {
    Object.defineProperty(element, 'duration', { value: duration });
    element.onloadedmetadata?.(new Event('loadedmetadata'));
  };

  it.each([
    [3.2, 4],
    [60, 60],
    [0, 1],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
  ])('metadata of %s s give %s', async (duration, seconds) => {
    const probe = probeDuration(new Blob(['x'], { type: 'audio/mpeg' }));
    metadata(made[0], duration);
    await expect(probe).resolves.toBe(seconds);
    expect(revoked).toEqual(['blob:probe']);
  });

  it('a video is probed with a video element, a PDF with an audio element whose error gives 1', async () => {
    void probeDuration(new Blob(['x'], { type: 'video/mp4' }));
    expect(made[0].tagName).toBe('VIDEO');
    const probe = probeDuration(new Blob(['%PDF'], { type: 'application/pdf' }));
    expect(made[1].tagName).toBe('AUDIO');
    made[1].onerror?.(new Event('error'));
    await expect(probe).resolves.toBe(1);
  });

  it('gives 1 when nothing happened within 5 s, and releases the URL', async () => {
    const probe = probeDuration(new Blob(['x'], { type: 'audio/ogg' }));
    await vi.advanceTimersByTimeAsync(4_999);
    expect(revoked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await expect(probe).resolves.toBe(1);
    expect(revoked).toEqual(['blob:probe']);
  });
});
