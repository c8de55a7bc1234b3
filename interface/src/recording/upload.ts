// The upload page's rules: the type groups with their size limits, the recording entry of a chosen file,
// the title from a file name, and the duration probe.
import type { RecordingFields } from '../uploads/road';

export type TypeGroup = 'image' | 'video' | 'document' | 'audio';

export const ACCEPTED_EXTENSIONS =
  '.mp3,.m4a,.wav,.aac,.ogg,.flac,.mp4,.mov,.webm,.wma,.amr,.opus,.avi,.mkv,.wmv,.png,.jpg,.jpeg,.gif,.webp,.heic,.pdf,.doc,.docx,.txt,.rtf,.xls,.xlsx,.ppt,.pptx,.csv';
export const FORMAT_LABELS = ['MP3', 'M4A', 'WAV', 'MP4', 'MOV', 'PNG', 'JPG', 'PDF', 'DOCX'];

const MiB = 1024 * 1024;
export const LIMITS: Record<TypeGroup, { bytes: number; message: string }> = {
  image: { bytes: 50 * MiB, message: 'Max 50MB for images' },
  video: { bytes: 2048 * MiB, message: 'Max 2GB for video' },
  document: { bytes: 100 * MiB, message: 'Max 100MB for documents' },
  audio: { bytes: 500 * MiB, message: 'Max 500MB for audio' },
};

/** The group of a media type by its prefix; audio, any other type and no type at all count as audio. */
export function typeGroup(type: string): TypeGroup {
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('application/') || type.startsWith('text/')) return 'document';
  return 'audio';
}

/** The refusal of a file too large for its group, or null when it may be taken. */
export function sizeRefusal(file: { size: number; type: string }): string | null {
  const limit = LIMITS[typeGroup(file.type)];
  return file.size > limit.bytes ? limit.message : null;
}

/** The name without its last extension, every "_" and "-" a blank. */
export function titleFromName(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot === -1 ? name : name.slice(0, dot)).replace(/[_-]/g, ' ');
}

/** The content type a file is sent with. */
export function contentTypeOf(file: { type: string }): string {
  return file.type || 'audio/m4a';
}

/** The recording entry of a chosen file: the title field, or the file name when the field is empty. */
export function uploadFields(file: { name: string; type: string }, title: string, durationSeconds: number): RecordingFields {
  const name = title === '' ? file.name : title;
  switch (typeGroup(file.type)) {
    case 'image':
      return { title: name, durationSeconds: 0, type: 'screenshot', mediaType: 'image' };
    case 'video':
      return { title: name, durationSeconds, type: 'upload', mediaType: 'video' };
    case 'document':
      return { title: name, durationSeconds, type: 'upload', mediaType: 'document' };
    default:
      return { title: name, durationSeconds, type: 'upload' };
  }
}

/** Size in MiB with one decimal, then " MB". */
export function sizeText(bytes: number): string {
  return `${(bytes / MiB).toFixed(1)} MB`;
}

export const PROBE_TIMEOUT_MS = 5_000;

/**
 * The file's duration in whole seconds from its metadata in a media element (a video element for video
 * types, an audio element otherwise): rounded up when finite and not 0, else 1; 1 on a load error or when
 * nothing happened within 5 s. The object URL is released in every case.
 */
export function probeDuration(file: Blob): Promise<number> {
  return new Promise((resolve) => {
    const element = document.createElement(file.type.startsWith('video/') ? 'video' : 'audio');
    const url = URL.createObjectURL(file);
    let done = false;
    const finish = (seconds: number) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      element.onloadedmetadata = null;
      element.onerror = null;
      element.removeAttribute('src');
      URL.revokeObjectURL(url);
      resolve(seconds);
    };
    const timer = setTimeout(() => finish(1), PROBE_TIMEOUT_MS);
    element.preload = 'metadata';
    element.onloadedmetadata = () => {
      const d = element.duration;
      finish(Number.isFinite(d) && d !== 0 ? Math.ceil(d) : 1);
    };
    element.onerror = () => finish(1);
    element.src = url;
  });
}
