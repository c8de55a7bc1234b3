// The window's own event that a recording was added elsewhere in the page; the home list reads its list again.
export const RECORDINGS_CHANGED_EVENT = 'tallowick-recordings-changed';

export function announceRecordingsChanged(): void {
  window.dispatchEvent(new Event(RECORDINGS_CHANGED_EVENT));
}
