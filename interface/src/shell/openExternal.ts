// Opens a URL that is not a page of the product website (a system settings pane) with the shell plug-in.
import type { NativeApi } from '../lib/native';

export async function openExternal(native: NativeApi, url: string): Promise<void> {
  await native.invoke('plugin:shell|open', { path: url });
}

/** The text of a failure, as commands reject with plain strings and the page's own code with errors. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
