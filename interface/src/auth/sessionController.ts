// Sign-in of the main application view, apart from React: the start-up check and the deep-link sign-ins,
// one after another in the sign-in queue.
import type { User } from '../client/types';
import { setReportingUser } from '../lib/reporting';
import { signInToken } from './deepLink';
import { prepareNotifications } from './notifications';
import { createQueue } from './queue';
import { checkUser, forgetToken, readToken, storeToken } from './token';

export interface SessionController {
  /** The signed-in user, or null. */
  readonly user: User | null;
  /** Queues the start-up check; settles when it has ended, whatever its outcome. */
  start(): Promise<void>;
  /** Queues a sign-in with the link's token when it is a sign-in link; answers whether it signed in. */
  handleDeepLink(url: unknown): Promise<boolean>;
  /** Signs out at once and forgets the token. */
  signOut(): Promise<void>;
}

export function createSessionController(onUser: (user: User | null) => void): SessionController {
  const queue = createQueue();
  let user: User | null = null;

  const signedIn = (next: User) => {
    user = next;
    onUser(next);
    setReportingUser(next);
    void prepareNotifications();
  };

  // A stored token is deleted only when the service refuses it: without a network, or while the service
  // fails, the user is signed out for this page life only and the next start tries the token again.
  const startupCheck = async () => {
    if (!(await readToken())) return;
    const check = await checkUser();
    if (check.user) signedIn(check.user);
    else if (check.refused) await forgetToken();
  };

  // The new token is stored only once the service has confirmed it, so a failed sign-in keeps the token
  // there was. A link never replaces the account of a signed-in user: any web page can open such a link.
  const signInWith = async (token: string) => {
    if (user) return false;
    const check = await checkUser(token);
    if (!check.user || user) return false;
    await storeToken(token);
    signedIn(check.user);
    return true;
  };

  return {
    get user() {
      return user;
    },
    start: () => queue(startupCheck).catch(() => {}),
    handleDeepLink(url) {
      const token = signInToken(url);
      if (!token) return Promise.resolve(false);
      return queue(() => signInWith(token)).catch(() => false);
    },
    async signOut() {
      user = null;
      onUser(null);
      setReportingUser(null);
      await forgetToken();
    },
  };
}
