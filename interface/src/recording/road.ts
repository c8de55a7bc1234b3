// The upload road every recording, screenshot and file takes: the recording entry, the presigned URL, the
// PUT of the bytes, then processing; and the share link of a screenshot.
import { api } from '../client/api';
import { websiteUrl } from '../client/website';

export interface RecordingFields {
  title: string;
  /** Whole seconds. */
  durationSeconds: number;
  type: 'memo' | 'upload' | 'screenshot';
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

/** The local date and time in the web view's default form, for titles. */
export function localDateTime(now = new Date()): string {
  return now.toLocaleString();
}
