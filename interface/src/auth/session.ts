// The signed-in user of the main application view.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { User } from '../client/types';
import { invoke, listen } from '../lib/ipc';
import { firstUrl } from './deepLink';
import { createSessionController, noticeText, type SessionController } from './sessionController';

export { readToken } from './token';

export interface Session {
  /** The signed-in user, or null when signed out. */
  user: User | null;
  /** True until the start-up sign-in check has ended, whatever its outcome. */
  loading: boolean;
  /** Forgets the token, clears the reporting user and signs out. */
  signOut(): void;
  /** What the last sign-in link did while somebody was signed in, until it is dismissed. */
  notice: string | null;
  dismissNotice(): void;
}

/**
 * Owns sign-in for the main application view: runs the start-up check in the sign-in queue when it mounts,
 * listens for deep links for its whole life, and on every sign-in tells error reporting the user and prepares
 * notifications.
 */
export function useSession(): Session {
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(true);
  const [notice, setNotice] = useState<string | null>(null);
  const controller = useRef<SessionController | null>(null);

  useEffect(() => {
    let live = true;
    const session = createSessionController(
      (next) => {
        if (live) setUser(next);
      },
      (n) => {
        if (live) setNotice(noticeText(n));
      },
    );
    controller.current = session;
    void session.start().then(() => {
      if (live) setLoading(false);
    });

    // The links the application was started with, then those that a second instance hands over.
    invoke<unknown>('plugin:deep-link|get_current')
      .then((urls) => {
        if (live && Array.isArray(urls) && urls.length > 0) void session.handleDeepLink(urls[0]);
      })
      .catch(() => {});
    let unlisten: (() => void) | null = null;
    listen('deep-link://new-url', (message) => {
      if (live) void session.handleDeepLink(firstUrl(message.payload));
    })
      .then((stop) => {
        if (live) unlisten = stop;
        else stop();
      })
      .catch(() => {});

    return () => {
      live = false;
      unlisten?.();
      if (controller.current === session) controller.current = null;
    };
  }, []);

  const signOut = useCallback(() => {
    setNotice(null);
    void controller.current?.signOut();
  }, []);
  const dismissNotice = useCallback(() => setNotice(null), []);

  return { user, loading, signOut, notice, dismissNotice };
}
