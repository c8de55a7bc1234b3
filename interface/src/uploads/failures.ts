// The failure texts the recording, screen and meeting-capture uploads show.
import { failureText } from '../kit/errors';

/** A failure's text form: a command's rejection text as it is, an error as "Error: " and its message. */
export function failureTextForm(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return `Error: ${failureText(error)}`;
  return String(error);
}

/** "Upload failed: " and the failure's text form. */
export function uploadFailureText(error: unknown): string {
  return `Upload failed: ${failureTextForm(error)}`;
}

/**
 * A refusal of the native upload that names the target's HTTP status ("... returned error: 403 ...") as the
 * page's own PUT reports it, `Error: Upload failed: 403`; any other refusal as it is.
 */
export function nativeUploadFailure(error: unknown): unknown {
  const status = typeof error === 'string' ? /returned error: (\d{3})\b/.exec(error)?.[1] : undefined;
  return status ? new Error(`Upload failed: ${status}`) : error;
}

/** The failure's own message, or `fallback` when it has none. */
export function failureMessage(error: unknown, fallback: string): string {
  return (typeof error === 'string' || error instanceof Error ? failureText(error) : '') || fallback;
}
