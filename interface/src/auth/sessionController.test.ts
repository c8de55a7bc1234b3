import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getToken, setToken } from '../client/api';
import type { User } from '../client/types';
import { failWith, makeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { createSessionController, noticeText, type SessionNotice } from './sessionController';
import { CREDENTIAL_KEY } from './token';

let bridge: FakeBridge;
let stored: string | null;
/** What "auth/me" answers for each bearer token. */
let answers: Map<string, () => Promise<Response>>;
let users: (User | null)[];

const json = (status: number, body: unknown) => () =>
  Promise.resolve(new Response(JSON.stringify(body), { status, statusText: String(status) }));

function deferred() {
  let resolve!: (response: Response) => void;
  const promise = new Promise<Response>((r) => (resolve = r));
  return { promise, resolve };
}

function bearerOf(init: RequestInit): string {
  return ((init.headers as Record<string, string>).Authorization ?? '').replace('Bearer ', '');
}

function credentialCalls() {
  return bridge.calls.filter((c) => c.cmd.endsWith('_credential')).map((c) => c.cmd);
}

function meCalls(): string[] {
  return vi.mocked(fetch).mock.calls.map(([, init]) => bearerOf(init as RequestInit));
}

beforeEach(() => {
  bridge = makeFakeBridge();
  window.__TALLOWICK_INTERNALS__ = bridge;
  stored = null;
  bridge.answers.set('get_credential', () => stored);
  bridge.answers.set('set_credential', (args: { key: string; value: string }) => {
    expect(args.key).toBe(CREDENTIAL_KEY);
    stored = args.value;
  });
  bridge.answers.set('delete_credential', () => {
    stored = null;
  });
  answers = new Map();
  vi.stubGlobal(
    'fetch',
    vi.fn((_url: string, init: RequestInit) => {
      const respond = answers.get(bearerOf(init));
      return respond ? respond() : Promise.reject(new TypeError('Failed to fetch'));
    }),
  );
  users = [];
  setToken(null);
});

afterEach(() => {
  delete window.__TALLOWICK_INTERNALS__;
  vi.unstubAllGlobals();
});

const make = () => createSessionController((user) => users.push(user));
const alice = { id: 'u1', email: 'alice@example.com' };
const bob = { id: 'u2', email: 'bob@example.com' };

describe('start-up check', () => {
  it('signs in with a stored token that the service accepts', async () => {
    stored = 'tok-a';
    answers.set('tok-a', json(200, { user: alice }));
    const session = make();
    await session.start();
    expect(session.user).toEqual(alice);
    expect(users).toEqual([alice]);
    expect(credentialCalls()).toEqual(['get_credential']);
  });

  it.each([
    ['a 401 refusal', true, json(401, { error: 'Invalid token' })],
    ['a 403 refusal', true, json(403, { error: 'Forbidden' })],
    ['a 500 failure', false, json(500, { error: 'Database unavailable' })],
    ['a 502 HTML page', false, () => Promise.resolve(new Response('<html></html>', { status: 502 }))],
    ['no network', false, () => Promise.reject(new TypeError('Failed to fetch'))],
    ['an answer without a user', false, json(200, {})],
  ])('after %s, the stored token is deleted: %s', async (_, deleted, respond) => {
    stored = 'tok-a';
    answers.set('tok-a', respond);
    const session = make();
    await session.start();
    expect(session.user).toBeNull();
    expect(stored).toBe(deleted ? null : 'tok-a');
    expect(getToken()).toBe(deleted ? null : 'tok-a');
  });

  it('makes no call without a stored token, also when reading it fails', async () => {
    bridge.answers.set('get_credential', failWith('no entry'));
    await make().start();
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('deep-link sign-in', () => {
  it('confirms the new token before storing it', async () => {
    const me = deferred();
    answers.set('tok-b', () => me.promise);
    const session = make();
    const signedIn = session.handleDeepLink('tallowick://auth?token=tok-b');
    await vi.waitFor(() => expect(meCalls()).toEqual(['tok-b']));
    expect(credentialCalls()).toEqual([]);
    me.resolve(new Response(JSON.stringify({ user: bob }), { status: 200 }));
    await expect(signedIn).resolves.toBe(true);
    expect(stored).toBe('tok-b');
    expect(getToken()).toBe('tok-b');
    expect(session.user).toEqual(bob);
  });

  it('keeps the old token when the new one is refused', async () => {
    stored = 'tok-a';
    answers.set('tok-a', () => Promise.reject(new TypeError('Failed to fetch')));
    answers.set('tok-bad', json(401, { error: 'Invalid token' }));
    const session = make();
    await session.start();
    await expect(session.handleDeepLink('tallowick://auth?token=tok-bad')).resolves.toBe(false);
    expect(stored).toBe('tok-a');
    expect(getToken()).toBe('tok-a');
    expect(credentialCalls()).toEqual(['get_credential']);
  });

  it.each([
    ['another account', json(200, { user: bob }), 'tok-b', bob, { kind: 'switched', to: 'bob@example.com', from: 'alice@example.com' }],
    ['the same account', json(200, { user: alice }), 'tok-b', alice, { kind: 'same', to: 'alice@example.com' }],
    ['a token the service refuses', json(401, { error: 'Invalid token' }), 'tok-a', alice, { kind: 'refused', kept: 'alice@example.com' }],
    ['a service that cannot be reached', () => Promise.reject(new TypeError('Failed to fetch')), 'tok-a', alice, { kind: 'unconfirmed', kept: 'alice@example.com' }],
  ])('a link while signed in, with %s: the account after it and the notice', async (_, respond, token, after, notice) => {
    answers.set('tok-a', json(200, { user: alice }));
    answers.set('tok-b', respond);
    const notices: SessionNotice[] = [];
    const session = createSessionController((u) => users.push(u), (n) => notices.push(n));
    await session.handleDeepLink('tallowick://auth?token=tok-a');
    await expect(session.handleDeepLink('tallowick://auth?token=tok-b')).resolves.toBe(token === 'tok-b');
    expect(meCalls()).toEqual(['tok-a', 'tok-b']);
    expect([stored, getToken()]).toEqual([token, token]);
    expect(session.user).toEqual(after);
    expect(notices).toEqual([notice]);
    expect(noticeText(notice as SessionNotice)).toContain(after.email);
  });

  it('says when the keyring cannot keep the sign-in, also after a switch', async () => {
    answers.set('tok-a', json(200, { user: alice }));
    answers.set('tok-b', json(200, { user: bob }));
    bridge.answers.set('set_credential', failWith("Couldn't access platform secure storage: no default collection"));
    const notices: SessionNotice[] = [];
    const session = createSessionController((u) => users.push(u), (n) => notices.push(n));
    await expect(session.handleDeepLink('tallowick://auth?token=tok-a')).resolves.toBe(true);
    await expect(session.handleDeepLink('tallowick://auth?token=tok-b')).resolves.toBe(true);
    expect(session.user).toEqual(bob);
    expect(getToken()).toBe('tok-b');
    const reason = "Couldn't access platform secure storage: no default collection";
    expect(notices).toEqual([
      { kind: 'not-kept', reason },
      { kind: 'not-kept', reason, also: { kind: 'switched', to: 'bob@example.com', from: 'alice@example.com' } },
    ]);
    expect(noticeText(notices[1])).toMatch(/^Signed in as bob@example\.com, no longer as alice@example\.com\. You are signed in, but/);
    expect(noticeText(notices[0])).toContain('you will have to sign in again after Tallowick closes');
  });

  it.each(['tallowick://auth?token=check', 'other://auth?token=tok-b', 'tallowick://settings?token=tok-b', ''])(
    'does nothing for %j',
    async (url) => {
      await expect(make().handleDeepLink(url)).resolves.toBe(false);
      expect(fetch).not.toHaveBeenCalled();
      expect(bridge.calls).toEqual([]);
    },
  );

  it('signs in again after a sign-out', async () => {
    answers.set('tok-a', json(200, { user: alice }));
    answers.set('tok-b', json(200, { user: bob }));
    const session = make();
    await session.handleDeepLink('tallowick://auth?token=tok-a');
    await session.signOut();
    expect(stored).toBeNull();
    expect(getToken()).toBeNull();
    await expect(session.handleDeepLink('tallowick://auth?token=tok-b')).resolves.toBe(true);
    expect(users).toEqual([alice, null, bob]);
  });
});

describe('the sign-in queue', () => {
  it('handles a deep link that arrives during the start-up check after it', async () => {
    stored = 'tok-a';
    const startup = deferred();
    answers.set('tok-a', () => startup.promise);
    answers.set('tok-b', json(200, { user: bob }));
    const session = make();
    const started = session.start();
    await vi.waitFor(() => expect(meCalls()).toEqual(['tok-a']));
    const linked = session.handleDeepLink('tallowick://auth?token=tok-b');
    startup.resolve(new Response('{"error":"Invalid token"}', { status: 401 }));
    await started;
    await expect(linked).resolves.toBe(true);
    expect(meCalls()).toEqual(['tok-a', 'tok-b']);
    expect(credentialCalls()).toEqual(['get_credential', 'delete_credential', 'set_credential']);
    expect(stored).toBe('tok-b');
    expect(session.user).toEqual(bob);
  });

  it('switches with that deep link after the start-up check signed in, and only then', async () => {
    stored = 'tok-a';
    const startup = deferred();
    answers.set('tok-a', () => startup.promise);
    answers.set('tok-b', json(200, { user: bob }));
    const session = make();
    const started = session.start();
    const linked = session.handleDeepLink('tallowick://auth?token=tok-b');
    startup.resolve(new Response(JSON.stringify({ user: alice }), { status: 200 }));
    await started;
    await expect(linked).resolves.toBe(true);
    expect(meCalls()).toEqual(['tok-a', 'tok-b']);
    expect(users).toEqual([alice, bob]);
    expect(stored).toBe('tok-b');
  });
});
