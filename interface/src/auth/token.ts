// The sign-in token in the credential store, kept equal to the client's token slot.
import { ApiError, api, getToken, getWithToken, setToken } from '../client/api';
import type { User } from '../client/types';
import { failureText } from '../kit/errors';
import { invoke } from '../lib/ipc';

export const CREDENTIAL_KEY = 'rpuwqqjxo_oqh';

/** The stored token (also put into the token slot), or null; a failure reads as no token. */
export async function readToken(): Promise<string | null> {
  try {
    const value = await invoke<unknown>('get_credential', { key: CREDENTIAL_KEY });
    if (typeof value !== 'string' || value === '') return null;
    setToken(value);
    return value;
  } catch {
    return null;
  }
}

/**
 * Puts the token into the slot, then stores it; a failed store leaves it in the slot for this page life and
 * answers the store's reason (null when stored).
 */
export async function storeToken(token: string): Promise<string | null> {
  setToken(token);
  try {
    await invoke('set_credential', { key: CREDENTIAL_KEY, value: token });
    return null;
  } catch (error) {
    console.error('Failed to store token in keychain:', error);
    return failureText(error);
  }
}

/** Empties the slot, then deletes the stored token; a failed delete is ignored. */
export async function forgetToken(): Promise<void> {
  setToken(null);
  try {
    await invoke('delete_credential', { key: CREDENTIAL_KEY });
  } catch {
    // Nothing more to do: the slot is empty for this page life.
  }
}

/** What "auth/me" made of a token: the user, or none and whether the service refused the token itself. */
export type UserCheck = { user: User } | { user: null; refused: boolean };

/** True for the answers by which the service refuses a token (and not for a failure to reach it). */
export function refusesToken(error: unknown): boolean {
  return error instanceof ApiError && (error.status === 401 || error.status === 403);
}

function isUser(value: unknown): value is User {
  if (value === null || typeof value !== 'object') return false;
  const id = (value as { id?: unknown }).id;
  return typeof id === 'string' || typeof id === 'number';
}

/** Asks "auth/me" with the given token, or with the slot's; no token at all answers none without a call. */
export async function checkUser(token?: string): Promise<UserCheck> {
  const bearer = token ?? getToken();
  if (!bearer) return { user: null, refused: false };
  try {
    const answer = await (token === undefined
      ? api.get<{ user?: unknown }>('auth/me')
      : getWithToken<{ user?: unknown }>(bearer, 'auth/me'));
    const user = answer?.user;
    return isUser(user) ? { user } : { user: null, refused: false };
  } catch (error) {
    return { user: null, refused: refusesToken(error) };
  }
}
