// The text of a failure, for every page: commands reject with plain strings, the page's own code with errors.

/** The failure's own text: a rejection text as it is, an error's message, anything else as a string. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
