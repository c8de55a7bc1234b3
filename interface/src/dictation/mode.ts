// The dictation engine the user chose, kept in the web view's local storage across restarts.
export type DictationMode = 'standard' | 'live' | 'cloud';

export const MODE_KEY = 'dictate.mode';
const MODES: readonly string[] = ['standard', 'live', 'cloud'];

/** The stored engine when it is one of the three (exactly); anything else, or a failing storage: "standard". */
export function readMode(storage: () => Storage | null | undefined): DictationMode {
  try {
    const value = storage()?.getItem(MODE_KEY);
    return value != null && MODES.includes(value) ? (value as DictationMode) : 'standard';
  } catch {
    return 'standard';
  }
}

/** Stores the engine; a failing storage is ignored. */
export function writeMode(storage: () => Storage | null | undefined, mode: DictationMode): void {
  try {
    storage()?.setItem(MODE_KEY, mode);
  } catch {
    // The choice then lasts for this page life only.
  }
}
