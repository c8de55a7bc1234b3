// Uploads that failed after their recording entry was made: the service lists such an entry as "uploading"
// for good, so the page keeps what it needs to send the bytes again. An entry whose file is on disk is kept in
// the browser storage (it can be retried after a restart); bytes that only the page held (a chosen file, the
// clipboard's image) can be retried while the page lives.
import { invoke } from '../lib/ipc';
import { pageStorage } from '../lib/storage';
import { nativeUploadFailure, uploadFailureText } from './failures';
import { browserPut, presign, startProcessing } from './road';

export const FAILED_UPLOADS_KEY = 'tallowick.failedUploads';

export interface FailedUpload {
  recordingId: string;
  title: string;
  /** The file on disk that the native upload sends again, or null for bytes the page held. */
  filePath: string | null;
  contentType: string;
  /** The file is deleted once it is uploaded (a screen recording's MP4 is). */
  deleteAfter: boolean;
  /** The last failure's text. */
  error: string;
}

export interface RetryDeps {
  presign(recordingId: string, contentType: string): Promise<string>;
  /** The native upload of a file of the data folder. */
  sendFile(filePath: string, uploadUrl: string, contentType: string): Promise<void>;
  /** The page's own PUT of bytes it holds. */
  sendBytes(uploadUrl: string, bytes: Blob, contentType: string): Promise<void>;
  startProcessing(recordingId: string): Promise<void>;
  deleteFile(filePath: string): Promise<void>;
  storage?: () => Storage | null | undefined;
}

export interface FailedUploads {
  list(): readonly FailedUpload[];
  get(recordingId: string): FailedUpload | undefined;
  /** Whether the bytes can be sent again: the file is on disk, or the page still holds them. */
  canRetry(recordingId: string): boolean;
  retrying(recordingId: string): boolean;
  subscribe(listener: () => void): () => void;
  add(entry: FailedUpload, bytes?: Blob): void;
  remove(recordingId: string): void;
  /** Sends the bytes again to the same entry, then starts its processing; answers whether it worked. */
  retry(recordingId: string): Promise<boolean>;
  /** Forgets the entries that the service no longer lists as uploading (finished elsewhere, or gone). */
  reconcile(recordings: readonly { id: string; status: string }[]): void;
}

function isEntry(value: unknown): value is FailedUpload {
  const v = value as Partial<FailedUpload> | null;
  return (
    v !== null &&
    typeof v === 'object' &&
    typeof v.recordingId === 'string' &&
    typeof v.title === 'string' &&
    (v.filePath === null || typeof v.filePath === 'string') &&
    typeof v.contentType === 'string' &&
    typeof v.deleteAfter === 'boolean' &&
    typeof v.error === 'string'
  );
}

export function createFailedUploads(deps: RetryDeps): FailedUploads {
  const storage = deps.storage ?? pageStorage;
  const bytes = new Map<string, Blob>();
  const busy = new Set<string>();
  const listeners = new Set<() => void>();

  const load = (): FailedUpload[] => {
    try {
      const parsed: unknown = JSON.parse(storage()?.getItem(FAILED_UPLOADS_KEY) ?? '[]');
      return Array.isArray(parsed) ? parsed.filter(isEntry) : [];
    } catch {
      return [];
    }
  };
  let entries: FailedUpload[] = load();

  const changed = () => {
    try {
      // Only files on disk outlive the page: bytes it held cannot be sent after a restart.
      const kept = entries.filter((e) => e.filePath !== null);
      if (kept.length > 0) storage()?.setItem(FAILED_UPLOADS_KEY, JSON.stringify(kept));
      else storage()?.removeItem(FAILED_UPLOADS_KEY);
    } catch {
      // A storage that cannot be written keeps the entries for this page life.
    }
    entries = [...entries];
    for (const l of [...listeners]) l();
  };

  const remove = (recordingId: string) => {
    if (!entries.some((e) => e.recordingId === recordingId)) return;
    entries = entries.filter((e) => e.recordingId !== recordingId);
    bytes.delete(recordingId);
    changed();
  };

  return {
    list: () => entries,
    get: (id) => entries.find((e) => e.recordingId === id),
    canRetry(id) {
      const e = entries.find((x) => x.recordingId === id);
      return !!e && (e.filePath !== null || bytes.has(id));
    },
    retrying: (id) => busy.has(id),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    add(entry, held) {
      entries = [...entries.filter((e) => e.recordingId !== entry.recordingId), entry];
      if (held) bytes.set(entry.recordingId, held);
      changed();
    },
    remove,
    async retry(id) {
      const entry = entries.find((e) => e.recordingId === id);
      if (!entry || busy.has(id)) return false;
      const held = bytes.get(id);
      if (entry.filePath === null && !held) return false;
      busy.add(id);
      changed();
      try {
        const uploadUrl = await deps.presign(id, entry.contentType);
        if (entry.filePath !== null) await deps.sendFile(entry.filePath, uploadUrl, entry.contentType);
        else await deps.sendBytes(uploadUrl, held!, entry.contentType);
        await deps.startProcessing(id);
      } catch (error) {
        busy.delete(id);
        const now = entries.find((e) => e.recordingId === id);
        if (now) entries = entries.map((e) => (e === now ? { ...e, error: uploadFailureText(error) } : e));
        changed();
        return false;
      }
      busy.delete(id);
      remove(id);
      if (entry.filePath !== null && entry.deleteAfter) await deps.deleteFile(entry.filePath).catch(() => {});
      return true;
    },
    reconcile(recordings) {
      const stale = recordings.filter((r) => r.status !== 'uploading' && entries.some((e) => e.recordingId === r.id));
      for (const r of stale) if (!busy.has(r.id)) remove(r.id);
    },
  };
}

/** The page's one store, on the real bindings. */
export const failedUploads = createFailedUploads({
  presign,
  sendFile: async (filePath, uploadUrl, contentType) => {
    await invoke('upload_file_to_presigned_url', { filePath, uploadUrl, contentType }).catch((e: unknown) => {
      throw nativeUploadFailure(e);
    });
  },
  sendBytes: (uploadUrl, held, contentType) => browserPut(uploadUrl, held, contentType),
  startProcessing,
  deleteFile: async (filePath) => {
    await invoke('delete_local_file', { filePath });
  },
});

/** What the list and the pages say about a failed upload's bytes. */
export function keptText(entry: Pick<FailedUpload, 'filePath'>, canRetry: boolean): string {
  if (entry.filePath !== null) return `The file is kept at ${entry.filePath}`;
  return canRetry ? 'The file is still held by this window' : 'Choose the file again to upload it';
}
