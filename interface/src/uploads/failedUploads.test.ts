import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createFailedUploads, FAILED_UPLOADS_KEY, keptText, type FailedUpload } from './failedUploads';

const onDisk: FailedUpload = {
  recordingId: 'r1',
  title: 'Screen Recording',
  filePath: '/data/screen/a.mp4',
  contentType: 'video/mp4',
  deleteAfter: true,
  error: 'Upload failed: Network error',
};
const held: FailedUpload = { ...onDisk, recordingId: 'r2', filePath: null, contentType: 'image/png', deleteAfter: false };

function rig() {
  const deps = {
    presign: vi.fn(async (id: string) => `https://store.example/${id}`),
    sendFile: vi.fn(async () => {}),
    sendBytes: vi.fn(async () => {}),
    startProcessing: vi.fn(async () => {}),
    deleteFile: vi.fn(async () => {}),
    storage: () => localStorage,
  };
  return { deps, store: createFailedUploads(deps) };
}

beforeEach(() => localStorage.clear());

describe('failed uploads', () => {
  it('keeps only files on disk across a restart; a storage that holds nonsense reads as none', () => {
    const { store } = rig();
    store.add(onDisk);
    store.add(held, new Blob(['png']));
    expect(store.list().map((e) => e.recordingId)).toEqual(['r1', 'r2']);
    expect(rig().store.list()).toEqual([onDisk]);
    for (const stored of ['{', '{"a":1}', '[{"recordingId":3}]']) {
      localStorage.setItem(FAILED_UPLOADS_KEY, stored);
      expect(rig().store.list()).toEqual([]);
    }
  });

  it.each([
    ['a file on disk goes by the native upload, and is deleted after when asked', onDisk, undefined, 'sendFile', true],
    ['bytes the page holds go by its own PUT', held, new Blob(['png']), 'sendBytes', false],
  ] as const)('%s', async (_, entry, bytes, send, deleted) => {
    const { deps, store } = rig();
    store.add(entry, bytes);
    const changes: boolean[] = [];
    store.subscribe(() => changes.push(store.retrying(entry.recordingId)));
    await expect(store.retry(entry.recordingId)).resolves.toBe(true);
    expect(deps.presign).toHaveBeenCalledWith(entry.recordingId, entry.contentType);
    expect(deps[send]).toHaveBeenCalledTimes(1);
    expect(deps.startProcessing).toHaveBeenCalledWith(entry.recordingId);
    expect(deps.deleteFile).toHaveBeenCalledTimes(deleted ? 1 : 0);
    expect(store.get(entry.recordingId)).toBeUndefined();
    expect(changes).toEqual([true, false]);
  });

  it('a retry that fails keeps the entry with the new failure; bytes that are gone cannot be retried', async () => {
    const { deps, store } = rig();
    store.add(onDisk);
    deps.sendFile.mockRejectedValueOnce('curl: (7) Failed to connect');
    await expect(store.retry('r1')).resolves.toBe(false);
    expect(store.get('r1')).toMatchObject({ error: 'Upload failed: curl: (7) Failed to connect' });
    expect(store.retrying('r1')).toBe(false);
    expect(deps.startProcessing).not.toHaveBeenCalled();

    store.add(held);
    expect(store.canRetry('r2')).toBe(false);
    await expect(store.retry('r2')).resolves.toBe(false);
    expect(deps.presign).toHaveBeenCalledTimes(1);
    expect(keptText(held, false)).toBe('Choose the file again to upload it');
    expect(keptText(onDisk, true)).toBe('The file is kept at /data/screen/a.mp4');
  });

  it('forgets the entries the service no longer lists as uploading', () => {
    const { store } = rig();
    store.add(onDisk);
    store.add(held);
    store.reconcile([
      { id: 'r1', status: 'uploading' },
      { id: 'r2', status: 'transcribing' },
      { id: 'other', status: 'ready' },
    ]);
    expect(store.list().map((e) => e.recordingId)).toEqual(['r1']);
  });
});
