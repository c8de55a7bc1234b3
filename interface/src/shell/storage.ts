// The one storage key of the shell. Local storage may be missing or throw; both count as "not set".
export const SETUP_COMPLETE_KEY = 'tallowick_setup_complete';

export function isSetupComplete(): boolean {
  try {
    return window.localStorage.getItem(SETUP_COMPLETE_KEY) === 'true';
  } catch {
    return false;
  }
}

export function markSetupComplete(): void {
  try {
    window.localStorage.setItem(SETUP_COMPLETE_KEY, 'true');
  } catch {
    // The set-up then comes back at the next start.
  }
}
