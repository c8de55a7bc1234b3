import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const road = vi.hoisted(() => ({
  createRecording: vi.fn(),
  presign: vi.fn(),
  browserPut: vi.fn(),
  startProcessing: vi.fn(),
}));
vi.mock('../uploads/road', () => road);
const probe = vi.hoisted(() => vi.fn(async () => 42));
vi.mock('./upload', async (original) => ({ ...(await original<typeof import('./upload')>()), probeDuration: probe }));

import { createFileUpload, UPLOADED_RETURN_MS, type FileUpload } from './fileUpload';

const MiB = 1024 * 1024;
function fileOf(name: string, type: string, size = 10): File {
  const file = new File(['x'], name, { type });
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

let failedUploads: { add: ReturnType<typeof vi.fn>; remove: ReturnType<typeof vi.fn> };
let onUploaded: ReturnType<typeof vi.fn>;
let u: FileUpload;

beforeEach(() => {
  vi.useFakeTimers();
  failedUploads = { add: vi.fn(), remove: vi.fn() };
  onUploaded = vi.fn();
  road.createRecording.mockReset().mockResolvedValue('r1');
  road.presign.mockReset().mockResolvedValue('https://bucket.example/put');
  road.browserPut.mockReset().mockResolvedValue(undefined);
  road.startProcessing.mockReset().mockResolvedValue(undefined);
  probe.mockClear();
  u = createFileUpload({ failedUploads: failedUploads as never, onUploaded });
  u.start();
});

afterEach(() => {
  u.stop();
  vi.useRealTimers();
});

describe('the upload controller', () => {
  it.each([
    // the file, its size, the file taken, the title, the error
    ['team_sync-notes.m4a', 'audio/mp4', 500 * MiB, true, 'team sync notes', ''],
    ['team.m4a', 'audio/mp4', 500 * MiB + 1, false, '', 'Max 500MB for audio'],
    ['shot.png', 'image/png', 50 * MiB + 1, false, '', 'Max 50MB for images'],
  ])('takes %s of type %s and %s bytes: %s', (name, type, size, taken, title, error) => {
    u.take(fileOf(name, type, size));
    expect([u.state().file !== null, u.state().title, u.state().error]).toEqual([taken, title, error]);
  });

  it('sends the file with the title typed, the duration probed, and goes back a moment after', async () => {
    const file = fileOf('call.m4a', 'audio/mp4');
    u.take(file);
    u.setTitle('Weekly call');
    await u.upload();
    expect(road.createRecording).toHaveBeenCalledWith({ title: 'Weekly call', durationSeconds: 42, type: 'upload' });
    expect(road.browserPut).toHaveBeenCalledWith('https://bucket.example/put', file, 'audio/mp4', expect.any(Function));
    expect(u.state()).toMatchObject({ done: true, uploading: false, progress: 100 });
    expect(failedUploads.remove).toHaveBeenCalledWith('r1');
    await vi.advanceTimersByTimeAsync(UPLOADED_RETURN_MS - 1);
    expect(onUploaded).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(onUploaded).toHaveBeenCalledTimes(1);
  });

  it('does not go back once the page has gone', async () => {
    u.take(fileOf('call.m4a', 'audio/mp4'));
    await u.upload();
    u.stop();
    await vi.advanceTimersByTimeAsync(UPLOADED_RETURN_MS);
    expect(onUploaded).not.toHaveBeenCalled();
  });

  it.each([
    // the step that fails, the error shown, whether the entry is kept for a retry, the step's mock
    ['the entry', 'Upload failed', false, road.createRecording],
    ['the presign', '403', true, road.presign],
    ['the PUT', 'Upload failed: 500', true, road.browserPut],
    ['the processing', 'Upload failed', true, road.startProcessing],
  ])('a failure of %s shows %j and keeps the entry: %s', async (_step, error, kept, step) => {
    step.mockRejectedValueOnce(error === 'Upload failed' ? {} : new Error(error));
    const file = fileOf('call.m4a', 'audio/mp4');
    u.take(file);
    await u.upload();
    expect(u.state()).toMatchObject({ done: false, uploading: false, error });
    expect(failedUploads.add.mock.calls).toEqual(
      kept ? [[expect.objectContaining({ recordingId: 'r1', title: 'call', filePath: null, contentType: 'audio/mp4' }), file]] : [],
    );
  });

  it.each([
    // what is sent after a failed PUT, how many entries are made in all
    ['the same file again', 1, (first: File) => first],
    ['another file', 2, () => fileOf('other.m4a', 'audio/mp4')],
  ])('%s after a failed PUT makes %s entries in all', async (_what, entries, next) => {
    road.browserPut.mockRejectedValueOnce(new Error('Upload failed: 500'));
    const first = fileOf('call.m4a', 'audio/mp4');
    u.take(first);
    await u.upload();
    u.take(next(first));
    await u.upload();
    expect(road.createRecording).toHaveBeenCalledTimes(entries);
    expect(u.state().done).toBe(true);
  });
});
