// The signed-in user of the main application view. (Contract; the body is filled in by the sign-in owner.)
import type { User } from '../client/types';

export interface Session {
  /** The signed-in user, or null when signed out. */
  user: User | null;
  /** True until the start-up sign-in check has ended, whatever its outcome. */
  loading: boolean;
  /** Forgets the token, clears the reporting user and signs out. */
  signOut(): void;
}

/**
 * Owns sign-in for the main application view: runs the start-up check in the sign-in queue when it mounts,
 * listens for deep links for its whole life, and on every sign-in tells error reporting the user and prepares
 * notifications.
 */
export function useSession(): Session {
  return { user: null, loading: false, signOut: () => {} };
}

/** The token reader: the stored token (also put into the token slot), or null. */
export async function readToken(): Promise<string | null> {
  return null;
}
