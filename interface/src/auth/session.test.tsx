import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setToken } from '../client/api';
import { makeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useSession, type Session } from './session';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let container: HTMLDivElement;
let root: Root;
let session: Session;

function Probe() {
  session = useSession();
  return null;
}

beforeEach(() => {
  bridge = makeFakeBridge();
  window.__TALLOWICK_INTERNALS__ = bridge;
  setToken(null);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: string, init: RequestInit) => {
      const auth = (init.headers as Record<string, string>).Authorization;
      const email = auth === 'Bearer tok-a' ? 'a@example.com' : 'b@example.com';
      return new Response(JSON.stringify({ user: { id: auth, email } }), { status: 200 });
    }),
  );
  container = document.createElement('div');
  document.body.append(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  delete window.__TALLOWICK_INTERNALS__;
  vi.unstubAllGlobals();
});

async function mount() {
  root = createRoot(container);
  await act(async () => root.render(<Probe />));
}

describe('useSession', () => {
  it('ends loading signed out without a stored token, then signs in by a second instance\'s link', async () => {
    await mount();
    await vi.waitFor(() => expect(session.loading).toBe(false));
    expect(session.user).toBeNull();
    const listen = bridge.calls.find((c) => c.cmd === 'plugin:event|listen')!;
    expect(listen.args).toMatchObject({ event: 'deep-link://new-url' });
    const handler = (listen.args as { handler: number }).handler;
    await act(async () =>
      bridge.fire(handler, { event: 'deep-link://new-url', id: 1, payload: ['tallowick://auth?token=tok-b'] }),
    );
    await vi.waitFor(() => expect(session.user?.email).toBe('b@example.com'));
    expect(bridge.calls).toContainEqual({ cmd: 'set_credential', args: { key: 'rpuwqqjxo_oqh', value: 'tok-b' } });

    act(() => session.signOut());
    expect(session.user).toBeNull();
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'delete_credential', args: { key: 'rpuwqqjxo_oqh' } });
  });

  it('signs in with the link the application was started with', async () => {
    bridge.answers.set('plugin:deep-link|get_current', ['tallowick://auth?token=tok-a']);
    await mount();
    await vi.waitFor(() => expect(session.user?.email).toBe('a@example.com'));
    expect(session.loading).toBe(false);
  });

  it('stops listening when the view goes away', async () => {
    await mount();
    await vi.waitFor(() => expect(bridge.callbacks.size).toBe(1));
    act(() => root.unmount());
    expect(bridge.callbacks.size).toBe(0);
    expect(bridge.calls.at(-1)?.cmd).toBe('plugin:event|unlisten');
    root = createRoot(container);
  });
});
