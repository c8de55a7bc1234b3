// The upload road every recording, screenshot and file takes: the recording entry, the presigned URL, the
// PUT of the bytes, then processing; and the share link of a screenshot.
import { api } from '../client/api';
import { websiteUrl } from '../client/website';

export interface RecordingFields {
  title: string;
  /** Whole seconds. */
  durationSeconds: number;
  type: 'memo' | 'upload' | 'screenshot' | 'meeting' | 'screen_recording';
  mediaType?: 'image' | 'video' | 'document';
}

/** POST "recordings": answers the new entry's id. */
export async function createRecording(fields: RecordingFields): Promise<string> {
  const answer = await api.post<{ recording: { id: string } }>('recordings', fields);
  return answer.recording.id;
}

/** POST "recordings/presign": answers the URL the bytes go to. */
export async function presign(recordingId: string, contentType: string): Promise<string> {
  const answer = await api.post<{ uploadUrl: string }>('recordings/presign', { recordingId, contentType });
  return answer.uploadUrl;
}

export async function startProcessing(recordingId: string): Promise<void> {
  await api.post('processing/start', { recordingId });
}

/**
 * POST "share/create"; answers the website's share link of the answer's slug, or null when it has none.
 * Rejects with the service's failure.
 */
export async function createShareLink(recordingId: string): Promise<string | null> {
  const answer = await api.post<{ slug?: string | null }>('share/create', { recordingId });
  return answer?.slug ? websiteUrl(`s/${answer.slug}`) : null;
}

/**
 * A PUT by the web view itself: the one header Content-Type and the bytes. `onProgress` gets the share sent
 * (0 to 1) whenever the total is known. A status of 400 or more rejects with "Upload failed: " and the status,
 * a transport failure with "Network error".
 */
export function browserPut(
  url: string,
  body: Blob | Uint8Array,
  contentType: string,
  onProgress?: (share: number) => void,
): Promise<void> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('PUT', url);
    xhr.setRequestHeader('Content-Type', contentType);
    xhr.upload.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress?.(event.loaded / event.total);
    };
    xhr.onload = () => (xhr.status < 400 ? resolve() : reject(new Error(`Upload failed: ${xhr.status}`)));
    xhr.onerror = () => reject(new Error('Network error'));
    xhr.send(body as XMLHttpRequestBodyInit);
  });
}

/** What the native upload tells its channel as the file goes up: bytes sent of the file's size. */
export interface UploadProgress {
  sent: number;
  total: number;
}

/** The share of the file sent (0 to 1) that a progress message tells; null when it tells nothing usable. */
export function sentShare(message: unknown): number | null {
  if (typeof message !== 'object' || message === null) return null;
  const { sent, total } = message as Partial<UploadProgress>;
  if (typeof sent !== 'number' || typeof total !== 'number' || !(sent >= 0)) return null;
  if (total === 0) return 1;
  if (!(total > 0)) return null;
  return Math.min(1, sent / total);
}

/** The bar's percent for a step that runs from `from` to `to` with `share` (0 to 1) of it done. */
export function stepPercent(from: number, to: number, share: number): number {
  return Math.round(from + Math.min(1, Math.max(0, share)) * (to - from));
}

/** What the native upload needs of the native side: its commands and, where the page has one, a channel. */
export interface NativeUploadDeps {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  openChannel?(onMessage: (message: unknown) => void): { id: number; close(): void };
}

export interface NativeUploadArgs {
  filePath: string;
  uploadUrl: string;
  contentType: string;
}

/**
 * `upload_file_to_presigned_url`: the native side sends the file itself (curl reads it), so that a long recording
 * never passes through the page. With `onShare` and a channel, the share sent (0 to 1) arrives there as the file
 * goes up; without a channel the command runs as it always did. Rejects with the command's refusal.
 */
export async function nativeUpload(
  deps: NativeUploadDeps,
  args: NativeUploadArgs,
  onShare?: (share: number) => void,
): Promise<void> {
  const channel =
    onShare && deps.openChannel
      ? deps.openChannel((message) => {
          const share = sentShare(message);
          if (share !== null) onShare(share);
        })
      : null;
  try {
    await deps.invoke('upload_file_to_presigned_url', channel ? { ...args, onProgress: channel.id } : { ...args });
  } finally {
    channel?.close();
  }
}

/** The local date and time in the web view's default form, for titles. */
export function localDateTime(now = new Date()): string {
  return now.toLocaleString();
}
