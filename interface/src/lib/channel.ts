// Channels: a callback that a plug-in command sends its messages to, as the `onEvent` or `handler` argument.
// Each message arrives as the plug-in's JSON value.

/** Registers the function with the native bridge; `id` goes into the command's arguments. */
export function openChannel<T = unknown>(onMessage: (message: T) => void): { id: number; close(): void } {
  const internals = window.__TALLOWICK_INTERNALS__;
  if (!internals) throw new Error('native bridge is not available');
  const id = internals.transformCallback((message) => onMessage(message as T));
  return { id, close: () => internals.unregisterCallback(id) };
}
