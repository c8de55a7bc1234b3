import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MEETING_UPLOAD_FAILED, createMeetingCapture, type CaptureDeps } from './capture';
import type { MeetingDetection, SystemAudioStatus } from './types';

const ZOOM: MeetingDetection = { platform: 'zoom', title: 'Zoom Meeting 123', meeting_url: 'https://zoom.us/j/123' };

interface Rig {
  deps: CaptureDeps;
  capture: ReturnType<typeof createMeetingCapture>;
  invoke: ReturnType<typeof vi.fn>;
  post: ReturnType<typeof vi.fn>;
  notified: string[][];
  reminders: string[][];
  actions: ((id: string) => void)[];
  status: SystemAudioStatus;
  stopAnswer: Partial<SystemAudioStatus> | Error;
  auto: boolean;
  changed: number;
  logs: unknown[][];
}

function rig(): Rig {
  const r = {
    notified: [],
    reminders: [],
    actions: [],
    status: { is_recording: true, duration_seconds: 0, file_path: '/d/a.wav', audio_level: 0, media_type: 'audio' },
    stopAnswer: { file_path: '/d/a.wav', duration_seconds: 42, media_type: 'audio' },
    auto: true,
    changed: 0,
    logs: [],
  } as unknown as Rig;
  const startedAt = Date.now();
  r.invoke = vi.fn(async (cmd: string) => {
    switch (cmd) {
      case 'start_system_audio_recording':
        return '/d/a.wav';
      case 'get_system_audio_status':
        return { ...r.status, duration_seconds: r.status.duration_seconds || (Date.now() - startedAt) / 1000 };
      case 'stop_system_audio_recording':
        if (r.stopAnswer instanceof Error) throw r.stopAnswer;
        return { is_recording: false, audio_level: 0, ...r.stopAnswer };
      default:
        return null;
    }
  });
  r.post = vi.fn(async (path: string) =>
    path === 'recordings' ? { recording: { id: 'rec-1' } } : path === 'recordings/presign' ? { uploadUrl: 'https://up/x' } : {},
  );
  r.deps = {
    invoke: r.invoke as CaptureDeps['invoke'],
    api: { post: r.post as CaptureDeps['api']['post'] },
    notify: (title, body) => r.notified.push([title, body]),
    notifyWithActions: (title, body) => r.reminders.push([title, body]),
    subscribeToActions: (fn) => {
      r.actions.push(fn);
      return () => {};
    },
    addSilenceWarningListener: () => {},
    autoCaptureOn: () => r.auto,
    videoOn: () => false,
    recordingsChanged: () => r.changed++,
    now: () => Date.now(),
    log: (...args) => r.logs.push(args),
  };
  r.capture = createMeetingCapture(r.deps);
  return r;
}

const commands = (r: Rig) => r.invoke.mock.calls.map((c) => c[0]);
const MIN = 60_000;
const HOUR = 60 * MIN;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-02T10:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('the capture record', () => {
  it('goes starting -> recording, and a second detection in any phase starts nothing', async () => {
    const r = rig();
    const phases: (string | null)[] = [];
    // Each phase once, however often the record changes within it (the upload's bar moves).
    r.capture.subscribe((c) => {
      if (phases.at(-1) !== (c?.phase ?? null)) phases.push(c?.phase ?? null);
    });
    let answer!: (path: string) => void;
    r.invoke.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const first = r.capture.startAutoCapture(ZOOM);
    // While starting, while recording, while stopping, while uploading: the running capture answers true.
    expect(await r.capture.startAutoCapture({ ...ZOOM, title: 'Other' })).toBe(true);
    answer('/d/a.wav');
    expect(await first).toBe(true);
    expect(await r.capture.startManualCapture()).toBe(true);
    expect(r.capture.current()).toMatchObject({ phase: 'recording', title: 'Zoom Meeting 123', filePath: '/d/a.wav', startedBy: 'detector' });

    let stopped!: (s: unknown) => void;
    r.invoke.mockImplementationOnce(() => new Promise((resolve) => (stopped = resolve)));
    const stop = r.capture.stopAutoCapture('meeting-ended');
    expect(r.capture.current()?.phase).toBe('stopping');
    expect(await r.capture.startAutoCapture(ZOOM)).toBe(true);
    let uploaded!: () => void;
    r.post.mockImplementationOnce(async () => {
      await new Promise<void>((resolve) => (uploaded = resolve));
      return { recording: { id: 'rec-1' } };
    });
    stopped({ file_path: '/d/a.wav', duration_seconds: 30, media_type: 'audio' });
    await vi.advanceTimersByTimeAsync(0);
    expect(r.capture.current()?.phase).toBe('uploading');
    expect(await r.capture.startAutoCapture(ZOOM)).toBe(true);
    uploaded();
    await stop;

    expect(phases).toEqual([null, 'starting', 'recording', 'stopping', 'uploading', null]);
    expect(commands(r).filter((c) => c === 'start_system_audio_recording')).toHaveLength(1);
    expect(r.notified.map((n) => n[0])).toEqual(['Recording meeting', 'Meeting recorded']);
  });

  it('returns false without a start when auto-capture is off, and after a failed start', async () => {
    const r = rig();
    r.auto = false;
    expect(await r.capture.startAutoCapture(ZOOM)).toBe(false);
    expect(commands(r)).toEqual([]);
    r.auto = true;
    r.invoke.mockRejectedValueOnce('System audio recording already in progress');
    expect(await r.capture.startAutoCapture(ZOOM)).toBe(false);
    expect(r.capture.current()).toBeNull();
    expect(r.logs[0]).toEqual(['[autoCapture] start_system_audio_recording failed:', 'System audio recording already in progress']);
  });

  it('ignores "meeting-ended" during a manual capture; "Stop & save" ends it', async () => {
    const r = rig();
    await r.capture.startManualCapture();
    expect(r.capture.current()).toMatchObject({ platform: 'manual', title: 'Meeting', startedBy: 'manual' });
    await r.capture.stopAutoCapture('meeting-ended');
    expect(r.capture.current()?.phase).toBe('recording');
    expect(commands(r)).not.toContain('stop_system_audio_recording');
    await r.capture.stopAutoCapture('user-stop');
    expect(commands(r)).toContain('stop_system_audio_recording');
    expect(r.capture.current()).toBeNull();
  });

  it.each([
    // duration, deleted, durationSeconds sent
    [9.6, true, null],
    [0.4, true, null],
    [10, false, 10],
    [10.2, false, 11],
    [12, false, 12],
  ])('a capture of %s s: deleted %s, uploaded with durationSeconds %s', async (seconds, deleted, sent) => {
    const r = rig();
    r.stopAnswer = { file_path: '/d/a.wav', duration_seconds: seconds, media_type: 'audio' };
    await r.capture.startAutoCapture(ZOOM);
    await r.capture.stopAutoCapture();
    expect(r.capture.current()).toBeNull();
    if (deleted) {
      expect(r.invoke).toHaveBeenCalledWith('delete_local_file', { filePath: '/d/a.wav' });
      expect(r.notified.at(-1)).toEqual([
        'Recording too short',
        `Meeting lasted ${Math.round(seconds)}s — recordings under 10s aren't saved.`,
      ]);
      expect(r.post).not.toHaveBeenCalled();
    } else {
      expect(commands(r)).not.toContain('delete_local_file');
      expect(r.post.mock.calls.map((c) => c[0])).toEqual(['recordings', 'recordings/presign', 'processing/start']);
      expect(r.post.mock.calls[0][1]).toEqual({ title: 'Zoom Meeting 123', durationSeconds: sent, type: 'meeting' });
      expect(r.changed).toBe(1);
    }
  });

  it('the 9.6 s deletion is notified as 10 s', async () => {
    const r = rig();
    r.stopAnswer = { file_path: null, duration_seconds: 9.6, media_type: 'audio' };
    await r.capture.startAutoCapture(ZOOM);
    await r.capture.stopAutoCapture();
    // Without a file in the answer the capture's own path is deleted.
    expect(r.invoke).toHaveBeenCalledWith('delete_local_file', { filePath: '/d/a.wav' });
    expect(r.notified.at(-1)?.[1]).toBe("Meeting lasted 10s — recordings under 10s aren't saved.");
  });

  it('uploads a video as video/mp4 with mediaType "video", in the order of the road', async () => {
    const r = rig();
    r.stopAnswer = { file_path: '/d/a.mp4', duration_seconds: 61, media_type: 'video' };
    await r.capture.startAutoCapture(ZOOM);
    await r.capture.stopAutoCapture();
    expect(r.post.mock.calls[0][1]).toEqual({ title: 'Zoom Meeting 123', durationSeconds: 61, type: 'meeting', mediaType: 'video' });
    expect(r.post.mock.calls[1][1]).toEqual({ recordingId: 'rec-1', contentType: 'video/mp4' });
    expect(r.invoke).toHaveBeenCalledWith('upload_file_to_presigned_url', {
      filePath: '/d/a.mp4',
      uploadUrl: 'https://up/x',
      contentType: 'video/mp4',
    });
    expect(r.post.mock.calls[2][1]).toEqual({ recordingId: 'rec-1' });
  });

  it('shows the upload on its bar: the steps of the road, the PUT from 30 to 90 as the native side reports it', async () => {
    const r = rig();
    const channels = new Map<number, (message: unknown) => void>();
    r.deps.openChannel = (onMessage) => {
      channels.set(5, onMessage);
      return { id: 5, close: () => channels.delete(5) };
    };
    const bars: number[] = [];
    r.capture.subscribe((c) => {
      if (c?.phase === 'uploading') bars.push(c.uploadPercent!);
    });
    r.invoke.mockImplementation(async (cmd: string, args?: { onProgress?: number }) => {
      if (cmd === 'start_system_audio_recording') return '/d/a.wav';
      if (cmd === 'stop_system_audio_recording') return { is_recording: false, file_path: '/d/a.wav', duration_seconds: 42, media_type: 'audio' };
      if (cmd === 'upload_file_to_presigned_url') {
        const send = channels.get(args!.onProgress!)!;
        for (const sent of [0, 500, 500, 2000]) send({ sent, total: 2000 });
      }
      return null;
    });
    await r.capture.startAutoCapture(ZOOM);
    await r.capture.stopAutoCapture();
    // A message that tells nothing new changes nothing.
    expect(bars).toEqual([10, 20, 30, 45, 90]);
    expect(channels.size).toBe(0);
    expect(r.capture.current()).toBeNull();
  });

  it.each([
    ['the stop', 'stop', 'Recording failed', 'Could not finalize the meeting recording.', []],
    ['the entry', 'create', 'Upload failed', MEETING_UPLOAD_FAILED, []],
    [
      'the upload of the file',
      'upload',
      'Upload failed',
      MEETING_UPLOAD_FAILED,
      [{ recordingId: 'rec-1', title: 'Zoom Meeting 123', filePath: '/d/a.wav', contentType: 'audio/wav', deleteAfter: false, error: 'Upload failed: refused' }],
    ],
  ])('a failure of %s is notified and clears the capture; a made entry is kept for a retry', async (_, where, title, body, kept) => {
    const r = rig();
    const add = vi.fn();
    r.capture = createMeetingCapture({ ...r.deps, failedUploads: { add } });
    if (where === 'stop') r.stopAnswer = new Error('Not recording');
    else if (where === 'create') r.post.mockRejectedValueOnce(new Error('offline'));
    else {
      const usual = r.invoke.getMockImplementation()!;
      r.invoke.mockImplementation(async (cmd: string, ...rest: unknown[]) => {
        if (cmd === 'upload_file_to_presigned_url') throw 'refused';
        return (usual as (...a: unknown[]) => unknown)(cmd, ...rest);
      });
    }
    await r.capture.startAutoCapture(ZOOM);
    await r.capture.stopAutoCapture();
    expect(r.notified.at(-1)).toEqual([title, body]);
    expect(r.capture.current()).toBeNull();
    expect(r.changed).toBe(0);
    expect(add.mock.calls.map(([entry]) => entry)).toEqual(kept);
  });

  it('a second stop while the first one is under way does nothing', async () => {
    const r = rig();
    await r.capture.startAutoCapture(ZOOM);
    const first = r.capture.stopAutoCapture('meeting-ended');
    await r.capture.stopAutoCapture('user-stop');
    await first;
    expect(commands(r).filter((c) => c === 'stop_system_audio_recording')).toHaveLength(1);
    expect(r.notified.map((n) => n[0])).toEqual(['Recording meeting', 'Meeting recorded']);
  });

  it('a meeting that ends before the recorder answered its start is stopped once it has', async () => {
    const r = rig();
    let answer!: (path: string) => void;
    r.invoke.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const start = r.capture.startAutoCapture(ZOOM);
    await r.capture.stopAutoCapture('meeting-ended');
    expect(commands(r)).not.toContain('stop_system_audio_recording');
    answer('/d/a.wav');
    await start;
    await vi.advanceTimersByTimeAsync(0);
    expect(commands(r)).toContain('stop_system_audio_recording');
    expect(r.capture.current()).toBeNull();
  });
});

describe('a recording whose file could not be written', () => {
  const FAILURE =
    'Recording stopped: could not write /d/a.wav: No space left on device. What was recorded until then is kept.';

  it.each([
    ['at the meeting\'s end', false],
    ['at the next check, before the meeting ends', true],
  ])('is told to the user %s, and nothing is sent or deleted', async (_when, byCheck) => {
    const r = rig();
    await r.capture.startAutoCapture(ZOOM);
    r.status = { ...r.status, is_recording: false, error: FAILURE };
    r.stopAnswer = new Error(FAILURE);
    if (byCheck) await vi.advanceTimersByTimeAsync(30_000);
    else await r.capture.stopAutoCapture();
    expect(r.capture.current()).toBeNull();
    expect(r.notified.at(-1)).toEqual(['Recording failed', FAILURE]);
    expect(r.post).not.toHaveBeenCalled();
    expect(commands(r)).not.toContain('upload_file_to_presigned_url');
    expect(commands(r)).not.toContain('delete_local_file');
  });

  it('a stop refused for another reason keeps the general text', async () => {
    const r = rig();
    await r.capture.startAutoCapture(ZOOM);
    r.stopAnswer = new Error('poisoned lock: another task failed inside');
    await r.capture.stopAutoCapture();
    expect(r.notified.at(-1)).toEqual(['Recording failed', 'Could not finalize the meeting recording.']);
  });
});

describe('reminders', () => {
  it('silence from the start: at the first check at or after 25 min, then an hour after it', async () => {
    const r = rig();
    await r.capture.startAutoCapture(ZOOM);
    await vi.advanceTimersByTimeAsync(25 * MIN - 30_000);
    expect(r.reminders).toEqual([]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(r.reminders).toEqual([
      [
        'Still recording — no audio detected',
        `No sound for 25 min in "Zoom Meeting 123". If the meeting ended, stop to save it. If you're still in it, keep recording.`,
      ],
    ]);
    await vi.advanceTimersByTimeAsync(HOUR - 30_000);
    expect(r.reminders).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(r.reminders).toHaveLength(2);
    expect(r.reminders[1][1]).toContain('No sound for 85 min');
  });

  it('sound resets the silence; "Keep recording" postpones the next reminder by at least an hour', async () => {
    const r = rig();
    await r.capture.startAutoCapture(ZOOM);
    r.status.audio_level = 0.001;
    await vi.advanceTimersByTimeAsync(10 * MIN);
    r.status.audio_level = 0.0009;
    await vi.advanceTimersByTimeAsync(25 * MIN);
    expect(r.reminders).toHaveLength(1); // at 35 min: 25 min after the last sound
    await vi.advanceTimersByTimeAsync(5 * MIN);
    r.actions[0]('keep-recording');
    await vi.advanceTimersByTimeAsync(HOUR - 30_000);
    expect(r.reminders).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(r.reminders).toHaveLength(2);
  });

  it('duration: one reminder at 3 h, the next at 5 h', async () => {
    const r = rig();
    await r.capture.startAutoCapture(ZOOM);
    r.status.audio_level = 0.5;
    await vi.advanceTimersByTimeAsync(3 * HOUR + 10 * MIN);
    expect(r.reminders).toEqual([
      [
        'Still recording — 3h so far',
        `"Zoom Meeting 123" has been recording for 3 hours. Stop to save it, or keep going if the meeting is still running.`,
      ],
    ]);
    await vi.advanceTimersByTimeAsync(2 * HOUR - 10 * MIN - 30_000);
    expect(r.reminders).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(r.reminders.map((x) => x[0])).toEqual(['Still recording — 3h so far', 'Still recording — 5h so far']);
  });

  it('a status that jumps past several thresholds gives one reminder and the next threshold beyond it', async () => {
    const r = rig();
    await r.capture.startAutoCapture(ZOOM);
    r.status.audio_level = 0.5;
    r.status.duration_seconds = 7.5 * 3600;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(r.reminders.map((x) => x[0])).toEqual(['Still recording — 7h so far']);
    r.status.duration_seconds = 8.9 * 3600;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(r.reminders).toHaveLength(1);
    r.status.duration_seconds = 9 * 3600;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(r.reminders).toHaveLength(2);
  });

  it('a check does nothing once the capture ended while its status was asked for, nor after a stop', async () => {
    const r = rig();
    await r.capture.startAutoCapture(ZOOM);
    r.status.duration_seconds = 4 * 3600;
    const original = r.invoke.getMockImplementation()!;
    r.invoke.mockImplementation(async (cmd: string, args?: unknown) => {
      if (cmd === 'get_system_audio_status') await r.capture.stopAutoCapture('user-stop');
      return original(cmd, args);
    });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(r.reminders).toEqual([]);
    const checks = commands(r).filter((c) => c === 'get_system_audio_status').length;
    await vi.advanceTimersByTimeAsync(HOUR);
    expect(commands(r).filter((c) => c === 'get_system_audio_status')).toHaveLength(checks);
  });

  it('"stop-recording" stops and saves; other actions and actions without a capture change nothing', async () => {
    const r = rig();
    await r.capture.startAutoCapture(ZOOM);
    r.actions[0]('something-else');
    expect(r.capture.current()?.phase).toBe('recording');
    r.actions[0]('stop-recording');
    await vi.advanceTimersByTimeAsync(0);
    expect(r.notified.at(-1)?.[0]).toBe('Meeting recorded');
    r.actions[0]('stop-recording');
    expect(commands(r).filter((c) => c === 'stop_system_audio_recording')).toHaveLength(1);
    // The action handler is subscribed once for the page's life.
    await r.capture.startManualCapture();
    expect(r.actions).toHaveLength(1);
  });
});
