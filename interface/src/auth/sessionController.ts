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

/** The short notice a sign-in link leaves while somebody was signed in, or when its sign-in cannot be kept. */
export type SessionNotice =
  | { kind: 'switched'; to: string; from: string }
  | { kind: 'same'; to: string }
  | { kind: 'refused'; kept: string }
  | { kind: 'unconfirmed'; kept: string }
  | { kind: 'not-kept'; reason: string; also?: SessionNotice };

/** The notice's text. */
export function noticeText(n: SessionNotice): string {
  switch (n.kind) {
    case 'switched':
      return `Signed in as ${n.to}, no longer as ${n.from}.`;
    case 'same':
      return `You are already signed in as ${n.to}.`;
    case 'refused':
      return `The sign-in link was refused by the service; you are still signed in as ${n.kept}.`;
    case 'unconfirmed':
      return `The sign-in link could not be checked (the service did not answer); you are still signed in as ${n.kept}.`;
    case 'not-kept':
      return `${n.also ? `${noticeText(n.also)} ` : ''}You are signed in, but the sign-in could not be kept in the system's keyring, so you will have to sign in again after Tallowick closes (${n.reason}).`;
  }
}

/** How a notice names an account: its email, else its id. */
const accountName = (u: User) => (typeof u.email === 'string' && u.email !== '' ? u.email : String(u.id));

export function createSessionController(
  onUser: (user: User | null) => void,
  onNotice: (notice: SessionNotice) => void = () => {},
): SessionController {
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
  // there was. A link while somebody is signed in switches to the link's account only then, and always says
  // so: any web page can open such a link, so a switch never happens unseen.
  const signInWith = async (token: string) => {
    const before = user;
    const check = await checkUser(token);
    if (!check.user) {
      if (before) onNotice({ kind: check.refused ? 'refused' : 'unconfirmed', kept: accountName(before) });
      return false;
    }
    const notKept = await storeToken(token);
    const now = user;
    signedIn(check.user);
    const change: SessionNotice | undefined = !now
      ? undefined
      : String(now.id) === String(check.user.id)
        ? { kind: 'same', to: accountName(check.user) }
        : { kind: 'switched', to: accountName(check.user), from: accountName(now) };
    // Never lost in silence: without a keyring to keep it, the user learns that the next start signs out.
    if (notKept !== null) onNotice({ kind: 'not-kept', reason: notKept, also: change });
    else if (change) onNotice(change);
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
