import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createRecovered,
  recordedAt,
  recoveredFields,
  recoveredTitle,
  RECOVERED_KEY,
  type RecoveredRecording,
} from './recovered';

const voice: RecoveredRecording = {
  file_path: '/data/recording_20250314_093005.wav',
  kind: 'voice',
  media_type: 'audio',
  duration_seconds: 12.4,
};
const screen: RecoveredRecording = {
  file_path: '/data/screen_recording_20250314_100000.mp4',
  kind: 'screen',
  media_type: 'video',
  duration_seconds: 61,
};
const system: RecoveredRecording = {
  file_path: '/data/system_audio_20250314_110000.wav',
  kind: 'system-audio',
  media_type: 'audio',
  duration_seconds: null,
};
const meeting: RecoveredRecording = {
  file_path: '/data/system_audio_20250314_120000.mp4',
  kind: 'meeting-video',
  media_type: 'video',
  duration_seconds: 300,
};

function rig(listed: unknown = []) {
  let announce: ((payload: unknown) => void) | null = null;
  const order: string[] = [];
  const deps = {
    list: vi.fn(async () => {
      order.push('list');
      return listed;
    }),
    listen: vi.fn(async (onFound: (payload: unknown) => void) => {
      order.push('listen');
      announce = onFound;
      return () => {};
    }),
    createRecording: vi.fn(async () => 'rec-1'),
    presign: vi.fn(async (id: string) => `https://store.example/${id}`),
    sendFile: vi.fn(async () => {}),
    startProcessing: vi.fn(async () => {}),
    deleteFile: vi.fn(async () => {}),
    failedUploads: { add: vi.fn() },
    recordingsChanged: vi.fn(),
    storage: () => localStorage,
  };
  const store = createRecovered(deps);
  return { deps, store, order, announce: (payload: unknown) => announce?.(payload) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => localStorage.clear());

describe('recovered recordings', () => {
  it('listens for the announcement before it reads the list, once, and keeps what both name', async () => {
    const { store, order, announce, deps } = rig([voice]);
    store.start();
    store.start();
    await settle();
    expect(order).toEqual(['listen', 'list']);
    expect(deps.list).toHaveBeenCalledTimes(1);
    announce([voice, screen, { file_path: 3 }, 'nonsense']);
    expect(store.list().map((e) => e.file_path)).toEqual([voice.file_path, screen.file_path]);
    expect(store.list()[0]).toEqual({ ...voice, uploading: false, error: null });
  });

  it('outlives a restart in the browser storage; a storage that holds nonsense reads as none', () => {
    const { store } = rig();
    store.add([voice, meeting]);
    expect(rig().store.list().map((e) => e.file_path)).toEqual([voice.file_path, meeting.file_path]);
    store.dismiss(voice.file_path);
    expect(rig().store.list().map((e) => e.file_path)).toEqual([meeting.file_path]);
    store.dismiss(meeting.file_path);
    expect(localStorage.getItem(RECOVERED_KEY)).toBeNull();
    for (const stored of ['{', '{"a":1}', '[{"file_path":"/x","kind":"other","media_type":"audio","duration_seconds":1}]']) {
      localStorage.setItem(RECOVERED_KEY, stored);
      expect(rig().store.list()).toEqual([]);
    }
  });

  it('makes each kind the entry its own page would have made; nothing recovered is a meeting heard but a meeting video', () => {
    expect(recoveredFields(voice)).toEqual({
      fields: { title: recoveredTitle(voice), durationSeconds: 13, type: 'memo' },
      contentType: 'audio/wav',
    });
    expect(recoveredFields(system).fields).toMatchObject({ type: 'memo', durationSeconds: 1 });
    expect(recoveredFields(screen)).toEqual({
      fields: { title: recoveredTitle(screen), durationSeconds: 61, type: 'screen_recording', mediaType: 'video' },
      contentType: 'video/mp4',
    });
    expect(recoveredFields(meeting).fields).toMatchObject({ type: 'meeting', mediaType: 'video' });
  });

  it('names the time of the recording from its file', () => {
    expect(recordedAt(voice.file_path)).toEqual(new Date(2025, 2, 14, 9, 30, 5));
    expect(recordedAt('/data/system_audio_20250314_093005.mic.wav')).toEqual(new Date(2025, 2, 14, 9, 30, 5));
    expect(recordedAt('/data/other.wav')).toBeNull();
    expect(recoveredTitle(voice)).toBe(`Audio Recording ${new Date(2025, 2, 14, 9, 30, 5).toLocaleString()}`);
    expect(recoveredTitle({ file_path: '/x.wav', kind: 'screen' })).toBe('Screen Recording');
  });

  it('uploads a recording: the entry, the file, processing; a screen recording\'s file goes after', async () => {
    const { store, deps } = rig();
    store.add([voice, screen]);
    const states: boolean[] = [];
    store.subscribe(() => states.push(store.list().some((e) => e.uploading)));
    expect(await store.upload(voice.file_path)).toBe(true);
    expect(deps.presign).toHaveBeenCalledWith('rec-1', 'audio/wav');
    expect(deps.sendFile).toHaveBeenCalledWith(voice.file_path, 'https://store.example/rec-1', 'audio/wav');
    expect(deps.startProcessing).toHaveBeenCalledWith('rec-1');
    expect(deps.deleteFile).not.toHaveBeenCalled();
    expect(states[0]).toBe(true);
    expect(store.list().map((e) => e.file_path)).toEqual([screen.file_path]);
    expect(deps.recordingsChanged).toHaveBeenCalledTimes(1);
    expect(await store.upload(screen.file_path)).toBe(true);
    expect(deps.deleteFile).toHaveBeenCalledWith(screen.file_path);
    expect(store.list()).toEqual([]);
    expect(await store.upload(screen.file_path)).toBe(false);
  });

  it('keeps the entry with the failure when the service made none, and hands a failed send to the retry', async () => {
    const { store, deps } = rig();
    store.add([voice, meeting]);
    deps.createRecording.mockRejectedValueOnce(new Error('Network error'));
    expect(await store.upload(voice.file_path)).toBe(false);
    expect(store.list()[0]).toMatchObject({ uploading: false, error: 'Upload failed: Error: Network error' });
    deps.sendFile.mockRejectedValueOnce('curl: returned error: 403');
    expect(await store.upload(meeting.file_path)).toBe(false);
    expect(deps.failedUploads.add).toHaveBeenCalledWith({
      recordingId: 'rec-1',
      title: recoveredTitle(meeting),
      filePath: meeting.file_path,
      contentType: 'video/mp4',
      deleteAfter: false,
      error: 'Upload failed: curl: returned error: 403',
    });
    expect(store.list().map((e) => e.file_path)).toEqual([voice.file_path]);
  });
});
