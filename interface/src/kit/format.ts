// How a recording of the home list is described: its icon, labels, duration and age.
import type { Recording } from '../client/types';

const PROCESSING_LABELS: Record<string, string> = {
  transcribing: 'Transcribing',
  summarizing: 'Summarizing',
  uploading: 'Uploading',
  failed: 'Failed',
};

export function isReady(r: Pick<Recording, 'status'>): boolean {
  return r.status === 'ready';
}

export function isImage(r: Pick<Recording, 'mediaType'>): boolean {
  return r.mediaType === 'image';
}

/** The label of a recording that is not ready yet; null once it is. */
export function processingLabel(status: string): string | null {
  if (status === 'ready') return null;
  return PROCESSING_LABELS[status] ?? 'Processing';
}

/** Minutes, a colon and two-digit seconds ("0:07", "12:30", "75:00"); null when there is nothing to show. */
export function durationText(seconds: number | null | undefined): string | null {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return null;
  const whole = Math.floor(seconds);
  const minutes = Math.floor(whole / 60);
  return `${minutes}:${String(whole % 60).padStart(2, '0')}`;
}

/** What stands on the right of an entry: the processing label, or the duration of what has one. */
export function trailingText(r: Pick<Recording, 'status' | 'mediaType' | 'durationSeconds'>): string | null {
  const label = processingLabel(r.status);
  if (label) return label;
  return isImage(r) ? null : durationText(r.durationSeconds);
}

export function kindLabel(r: Pick<Recording, 'type' | 'mediaType'>): string {
  if (isImage(r)) return 'Screenshot';
  if (r.type === 'meeting') return 'Meeting';
  if (r.type === 'memo') return 'Memo';
  return 'Recording';
}

/** The image of an entry's square, if it has one. */
export function entryImage(r: Pick<Recording, 'thumbnailUrl' | 'audioUrl' | 'mediaType'>): string | null {
  if (r.thumbnailUrl) return r.thumbnailUrl;
  if (isImage(r) && r.audioUrl) return r.audioUrl;
  return null;
}

/** The icon of an entry without an image. */
export function entryIcon(r: Pick<Recording, 'type' | 'mediaType'>): string {
  if (r.mediaType === 'image') return 'image';
  if (r.mediaType === 'video') return 'videocam';
  if (r.type === 'memo') return 'mic';
  if (r.type === 'meeting') return 'groups';
  return 'audio_file';
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago something was created, in whole units rounded down. */
export function ageText(createdAt: string, now: number = Date.now()): string {
  const created = Date.parse(createdAt);
  if (Number.isNaN(created)) return '';
  const age = now - created;
  if (age < MINUTE) return 'Just now';
  if (age < HOUR) return `${Math.floor(age / MINUTE)}m ago`;
  if (age < DAY) return `${Math.floor(age / HOUR)}h ago`;
  if (age < 2 * DAY) return 'Yesterday';
  if (age < 7 * DAY) return `${Math.floor(age / DAY)}d ago`;
  return new Date(created).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
}

/** The line under an entry's title. */
export function subtitle(r: Recording, now: number = Date.now()): string {
  const age = ageText(r.createdAt, now);
  return age ? `${kindLabel(r)} · ${age}` : kindLabel(r);
}

const count = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'}`;

/** The age in words, as a screen reader should say it: "Just now", "5 minutes ago", "Yesterday", "Mar 4". */
export function ageWords(createdAt: string, now: number = Date.now()): string {
  const created = Date.parse(createdAt);
  if (Number.isNaN(created)) return '';
  const age = now - created;
  if (age < MINUTE) return 'Just now';
  if (age < HOUR) return `${count(Math.floor(age / MINUTE), 'minute')} ago`;
  if (age < DAY) return `${count(Math.floor(age / HOUR), 'hour')} ago`;
  if (age < 2 * DAY) return 'Yesterday';
  if (age < 7 * DAY) return `${count(Math.floor(age / DAY), 'day')} ago`;
  return ageText(createdAt, now);
}

/** The duration in words ("1 minute 5 seconds"); null when there is nothing to say. */
export function durationWords(seconds: number | null | undefined): string | null {
  if (durationText(seconds) === null) return null;
  const whole = Math.floor(seconds as number);
  const [m, s] = [Math.floor(whole / 60), whole % 60];
  return [m > 0 ? count(m, 'minute') : '', s > 0 || m === 0 ? count(s, 'second') : ''].filter(Boolean).join(' ');
}

/** What an entry is called to assistive technology: its title, kind, state or duration and age, as words between
 * commas ("Whiteboard, Screenshot, 2 days ago"), never the run-together text of its lines. */
export function entryName(r: Recording, now: number = Date.now(), state: string | null = processingLabel(r.status)): string {
  const trailing = state ?? (isImage(r) ? null : durationWords(r.durationSeconds));
  return [r.title, kindLabel(r), trailing, ageWords(r.createdAt, now)].filter((part) => part).join(', ');
}
