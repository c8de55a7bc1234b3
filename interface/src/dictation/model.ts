// The speech model of local dictation, as the interface speaks of it: its status as the native side answers
// it, where it goes, and the download's progress and failure texts.

import { failureText } from '../kit/errors';
import { forDesktop } from '../kit/desktop';

export const MODEL_FILE = 'ggml-base.en.bin';

/** Where the program looks for the model, and where a download puts it. */
export const MODEL_PLACES = `Tallowick looks for ${MODEL_FILE} in resources/ next to the program, then in models/ in your data folder, where a download puts it.`;

/** What the banner says of the model: where it is looked for, or on the Linux desktop in a person's words. */
export function modelPlacesText(): string {
  return forDesktop(
    MODEL_PLACES,
    'Dictation runs on this computer with a speech model of about 150 MB, downloaded once. Nothing you say leaves your computer.',
  );
}

export const MODEL_MISSING_TEXT = `Speech model is missing. Download it, or put ${MODEL_FILE} into resources/ next to Tallowick or into models/ in your data folder.`;

export const DOWNLOAD_FAILED_PREFIX = 'Speech model download failed: ';

/** "checking" until the first answer; "unknown" when the check itself failed. */
export type ModelState = 'checking' | 'available' | 'missing' | 'unknown';

export interface DownloadProgress {
  received: number;
  /** null while the size is not known. */
  total: number | null;
}

/** What a `ModelStatus` answer says: whether the model is there, and the path the native side named. */
export function readModelStatus(answer: unknown): { available: boolean; path: string | null } {
  const a = (answer ?? {}) as { available?: unknown; path?: unknown };
  return { available: a.available === true, path: typeof a.path === 'string' && a.path !== '' ? a.path : null };
}

/** A progress message of the download's channel, or null when it is not one. */
export function readProgress(message: unknown): DownloadProgress | null {
  const m = (message ?? {}) as { received?: unknown; total?: unknown };
  if (typeof m.received !== 'number' || !Number.isFinite(m.received) || m.received < 0) return null;
  const total = typeof m.total === 'number' && Number.isFinite(m.total) && m.total > 0 ? m.total : null;
  return { received: m.received, total };
}

/** Whole percent, at most 99 until the download has answered; null without a total. */
export function downloadPercent(p: DownloadProgress): number | null {
  if (p.total === null) return null;
  return Math.min(99, Math.floor((p.received / p.total) * 100));
}

const mb = (bytes: number) => (bytes / 1_000_000).toFixed(1);

/** "12.3 of 147.9 MB", or "12.3 MB" while the size is not known. */
export function downloadProgressText(p: DownloadProgress): string {
  return p.total === null ? `${mb(p.received)} MB` : `${mb(p.received)} of ${mb(p.total)} MB`;
}

/** Two progress messages that the banner would draw alike: the same percent, or the same tenth of a MB. */
export function sameProgress(a: DownloadProgress | null, b: DownloadProgress): boolean {
  if (a === null || a.total !== b.total) return false;
  return b.total === null ? mb(a.received) === mb(b.received) : downloadPercent(a) === downloadPercent(b);
}

/** The failure of the download command, always under its prefix. */
export function downloadFailureText(error: unknown): string {
  const text = failureText(error);
  return text.startsWith(DOWNLOAD_FAILED_PREFIX) ? text : `${DOWNLOAD_FAILED_PREFIX}${text}`;
}
