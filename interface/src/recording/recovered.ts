// Recordings that the native side finished at its start after the program had ended without stopping them (a
// crash, a power cut): it lists them (`list_recovered_recordings`, and the event "recordings-recovered" once its
// repair is done), and the home list shows them until they are uploaded or dismissed. They are kept in the
// browser storage, so that one found at a start can still be uploaded after the next.
import { invoke, listen } from '../lib/ipc';
import { announceRecordingsChanged } from '../lib/recordingsChanged';
import { failedUploads, type FailedUpload } from '../uploads/failedUploads';
import { nativeUploadFailure, uploadFailureText } from '../uploads/failures';
import { createRecording, nativeUpload, presign, startProcessing, type RecordingFields } from '../uploads/road';

export const RECOVERED_KEY = 'tallowick.recoveredRecordings';
export const RECOVERED_EVENT = 'recordings-recovered';

export type RecoveredKind = 'voice' | 'system-audio' | 'meeting-video' | 'screen';

/** A recording as the native side lists it. */
export interface RecoveredRecording {
  file_path: string;
  kind: RecoveredKind;
  media_type: 'audio' | 'video';
  /** What the file holds; null when it cannot be told. */
  duration_seconds: number | null;
}

export interface RecoveredEntry extends RecoveredRecording {
  /** An upload under way. */
  uploading: boolean;
  /** The last upload's failure before any entry was made; null otherwise. */
  error: string | null;
}

export interface RecoveredDeps {
  list(): Promise<unknown>;
  /** Subscribes to the native side's announcement; answers the end of the subscription. */
  listen(onFound: (payload: unknown) => void): Promise<() => void>;
  createRecording(fields: RecordingFields): Promise<string>;
  presign(recordingId: string, contentType: string): Promise<string>;
  sendFile(filePath: string, uploadUrl: string, contentType: string): Promise<void>;
  startProcessing(recordingId: string): Promise<void>;
  deleteFile(filePath: string): Promise<void>;
  failedUploads: { add(entry: FailedUpload): void };
  recordingsChanged(): void;
  storage?: () => Storage | null | undefined;
}

export interface Recovered {
  list(): readonly RecoveredEntry[];
  subscribe(listener: () => void): () => void;
  /** Reads the native side's list and listens for the one its repair announces; once for the page. */
  start(): void;
  /** Adds what the native side lists (a path already shown stays as it is). */
  add(found: unknown): void;
  /** Creates the entry and sends the file; answers whether it worked. The entry leaves the list either way once
   * the service has made its entry (a failed upload is then retried as any other). */
  upload(filePath: string): Promise<boolean>;
  /** Forgets the entry; its file stays on disk. */
  dismiss(filePath: string): void;
}

const KINDS: readonly string[] = ['voice', 'system-audio', 'meeting-video', 'screen'];

function isRecording(value: unknown): value is RecoveredRecording {
  const v = value as Partial<RecoveredRecording> | null;
  return (
    v !== null &&
    typeof v === 'object' &&
    typeof v.file_path === 'string' &&
    v.file_path !== '' &&
    typeof v.kind === 'string' &&
    KINDS.includes(v.kind) &&
    (v.media_type === 'audio' || v.media_type === 'video') &&
    (v.duration_seconds === null || (typeof v.duration_seconds === 'number' && v.duration_seconds >= 0))
  );
}

/** When the recording began, from its file's name ("recording_20250314_093005.wav"); null without one. */
export function recordedAt(filePath: string): Date | null {
  const m = /_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})(?:\.[^/]*)?$/.exec(filePath);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1).map(Number);
  const date = new Date(year, month - 1, day, hour, minute, second);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** What the list calls each kind. */
export const KIND_NAMES: Record<RecoveredKind, string> = {
  voice: 'Audio Recording',
  'system-audio': 'System Audio Recording',
  'meeting-video': 'Meeting Video',
  screen: 'Screen Recording',
};

/** The entry's title: its kind and when it was recorded. */
export function recoveredTitle(entry: Pick<RecoveredRecording, 'file_path' | 'kind'>): string {
  const at = recordedAt(entry.file_path);
  return at ? `${KIND_NAMES[entry.kind]} ${at.toLocaleString()}` : KIND_NAMES[entry.kind];
}

/**
 * The service's entry of a recovered recording, as the page that made it would have made it: a memo for the
 * microphone's and the system audio's WAV (nothing says a meeting was heard in it), a meeting for a meeting
 * video, a screen recording for the screen's MP4.
 */
export function recoveredFields(entry: RecoveredRecording): { fields: RecordingFields; contentType: string } {
  const durationSeconds = Math.max(1, Math.ceil(entry.duration_seconds ?? 0));
  const title = recoveredTitle(entry);
  switch (entry.kind) {
    case 'screen':
      return { fields: { title, durationSeconds, type: 'screen_recording', mediaType: 'video' }, contentType: 'video/mp4' };
    case 'meeting-video':
      return { fields: { title, durationSeconds, type: 'meeting', mediaType: 'video' }, contentType: 'video/mp4' };
    default:
      return { fields: { title, durationSeconds, type: 'memo' }, contentType: 'audio/wav' };
  }
}

export function createRecovered(deps: RecoveredDeps): Recovered {
  const storage = deps.storage ?? (() => window.localStorage);
  const listeners = new Set<() => void>();

  const load = (): RecoveredEntry[] => {
    try {
      const parsed: unknown = JSON.parse(storage()?.getItem(RECOVERED_KEY) ?? '[]');
      return Array.isArray(parsed) ? parsed.filter(isRecording).map((r) => entryOf(r)) : [];
    } catch {
      return [];
    }
  };
  const entryOf = (r: RecoveredRecording): RecoveredEntry => ({
    file_path: r.file_path,
    kind: r.kind,
    media_type: r.media_type,
    duration_seconds: r.duration_seconds,
    uploading: false,
    error: null,
  });
  let entries: RecoveredEntry[] = load();
  let started = false;

  const changed = () => {
    try {
      const kept = entries.map(({ file_path, kind, media_type, duration_seconds }) => ({
        file_path,
        kind,
        media_type,
        duration_seconds,
      }));
      if (kept.length > 0) storage()?.setItem(RECOVERED_KEY, JSON.stringify(kept));
      else storage()?.removeItem(RECOVERED_KEY);
    } catch {
      // A storage that cannot be written keeps the entries for this page life.
    }
    entries = [...entries];
    for (const l of [...listeners]) l();
  };
  const update = (filePath: string, change: Partial<RecoveredEntry>) => {
    entries = entries.map((e) => (e.file_path === filePath ? { ...e, ...change } : e));
    changed();
  };
  const remove = (filePath: string) => {
    if (!entries.some((e) => e.file_path === filePath)) return;
    entries = entries.filter((e) => e.file_path !== filePath);
    changed();
  };

  const add = (found: unknown) => {
    if (!Array.isArray(found)) return;
    const fresh = found.filter(isRecording).filter((r) => !entries.some((e) => e.file_path === r.file_path));
    if (fresh.length === 0) return;
    entries = [...entries, ...fresh.map(entryOf)];
    changed();
  };

  return {
    list: () => entries,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      if (started) return;
      started = true;
      // The announcement is listened for first, so that a repair ending between the two is not missed.
      void deps
        .listen(add)
        .catch(() => {})
        .then(() => deps.list())
        .then(add, () => {});
    },
    add,
    async upload(filePath) {
      const entry = entries.find((e) => e.file_path === filePath);
      if (!entry || entry.uploading) return false;
      update(filePath, { uploading: true, error: null });
      const { fields, contentType } = recoveredFields(entry);
      let recordingId: string | null = null;
      try {
        recordingId = await deps.createRecording(fields);
        const uploadUrl = await deps.presign(recordingId, contentType);
        await deps.sendFile(filePath, uploadUrl, contentType);
        await deps.startProcessing(recordingId);
      } catch (error) {
        const text = uploadFailureText(error);
        if (recordingId === null) {
          update(filePath, { uploading: false, error: text });
        } else {
          // The service lists the entry as uploading: the home list offers its retry from now on.
          deps.failedUploads.add({
            recordingId,
            title: fields.title,
            filePath,
            contentType,
            deleteAfter: entry.kind === 'screen',
            error: text,
          });
          remove(filePath);
          deps.recordingsChanged();
        }
        return false;
      }
      remove(filePath);
      deps.recordingsChanged();
      // A screen recording's MP4 goes once it is uploaded, as the screen page's own does.
      if (entry.kind === 'screen') await deps.deleteFile(filePath).catch(() => {});
      return true;
    },
    dismiss: remove,
  };
}

/** The page's one list, on the real bindings. */
export const recovered = createRecovered({
  list: () => invoke('list_recovered_recordings'),
  listen: (onFound) => listen(RECOVERED_EVENT, (message) => onFound(message.payload)),
  createRecording,
  presign,
  sendFile: async (filePath, uploadUrl, contentType) => {
    await nativeUpload({ invoke }, { filePath, uploadUrl, contentType }).catch((e: unknown) => {
      throw nativeUploadFailure(e);
    });
  },
  startProcessing,
  deleteFile: async (filePath) => {
    await invoke('delete_local_file', { filePath });
  },
  failedUploads,
  recordingsChanged: announceRecordingsChanged,
});
