// The text of a failure, for every page: commands reject with plain strings, the page's own code with errors.

/** The failure's own text: a rejection text as it is, an error's message, anything else as a string. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** What the page says when the service could not be reached at all (the browser's own words differ: "Failed to
 * fetch", WebKit's "Load failed"). */
export const SERVICE_UNREACHABLE = "Tallowick's service could not be reached";

/** The failure of a call to the service in the page's own words: a call that never reached it as
 * `SERVICE_UNREACHABLE`, a refusal by its message, anything else as `failureText` gives it. */
export function serviceFailureText(error: unknown): string {
  if (error instanceof TypeError && /fetch|load failed|network/i.test(error.message)) return SERVICE_UNREACHABLE;
  return failureText(error);
}
