// The one storage key of the shell. The storage (lib/storage.ts) may be missing or throw; both count as "not
// set".
import { pageStorage } from '../lib/storage';

export const SETUP_COMPLETE_KEY = 'tallowick_setup_complete';

export function isSetupComplete(): boolean {
  try {
    return pageStorage().getItem(SETUP_COMPLETE_KEY) === 'true';
  } catch {
    return false;
  }
}

export function markSetupComplete(): void {
  try {
    pageStorage().setItem(SETUP_COMPLETE_KEY, 'true');
  } catch {
    // The set-up then comes back at the next start.
  }
}
