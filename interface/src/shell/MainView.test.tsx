import { act, useEffect, useSyncExternalStore } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { User } from '../client/types';
import { byText, click, drawLoaded, fakeNative, mount, type FakeNative, type Mounted } from '../test/render';

// The session as a small store the test can change.
const session = vi.hoisted(() => {
  let state: { user: User | null; loading: boolean; notice: string | null } = { user: null, loading: true, notice: null };
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(change: Partial<typeof state>) {
      state = { ...state, ...change };
      listeners.forEach((l) => l());
    },
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
});
vi.mock('../auth/session', () => ({
  useSession: () => ({
    ...useSyncExternalStore(session.subscribe, session.get),
    signOut: () => {},
    dismissNotice: () => session.set({ notice: null }),
  }),
}));
vi.mock('../auth/SignInScreen', () => ({ SignInScreen: () => <div data-testid="sign-in" /> }));

// The meeting automation's runs: who each was for, and whether it has ended.
const automation = vi.hoisted(() => ({ runs: [] as { user: string | null; ended: boolean }[] }));
vi.mock('../meetings', () => ({
  startMeetingAutomation: (u: User | null) => {
    const run = { user: u ? `${u.id}:${u.botAutoJoinEnabled === true}` : null, ended: false };
    automation.runs.push(run);
    return () => {
      run.ended = true;
    };
  },
}));

// The home page as a stand-in that counts how often it is built and offers the view's operations.
const homeBuilds = vi.hoisted(() => ({ count: 0 }));
vi.mock('./home/HomePage', () => ({
  HomePage: (props: { navigate: (p: string) => void; viewRecording: (id: string) => void; screenPermission: string }) => {
    useEffect(() => {
      homeBuilds.count++;
    }, []);
    return (
      <div data-page="home" data-permission={props.screenPermission}>
        <button onClick={() => props.navigate('record-audio')}>go record</button>
        <button onClick={() => props.navigate('recording-detail')}>go detail</button>
        <button onClick={() => props.navigate('nowhere')}>go nowhere</button>
        <button onClick={() => props.viewRecording('r7')}>view r7</button>
      </div>
    );
  },
}));

import { MainView } from './MainView';
import { SETUP_COMPLETE_KEY } from './storage';

const user = { id: 'u1', email: 'a@example.com' };
let native: FakeNative;
let view: Mounted | null;

const shown = () => {
  const main = view!.container.querySelector('main[data-view="main"]')!;
  const child = main.querySelector(':scope > :not([data-notice])');
  if (!child) return 'nothing';
  return child.getAttribute('data-page') ?? child.getAttribute('data-gate') ?? child.getAttribute('data-testid') ?? (child.querySelector('[role=status]') ? 'spinner' : '?');
};

async function start() {
  view = await mount(<MainView />, native);
  await view.settle();
  return view;
}

beforeEach(() => {
  native = fakeNative();
  native.invoke.mockResolvedValue(true);
  session.set({ user: null, loading: true, notice: null });
  localStorage.setItem(SETUP_COMPLETE_KEY, 'true');
  homeBuilds.count = 0;
  automation.runs = [];
});
afterEach(() => {
  view?.unmount();
  view = null;
  localStorage.clear();
  vi.useRealTimers();
});

describe('gates', () => {
  it('spinner while loading, then the sign-in screen, then the set-up, then home', async () => {
    localStorage.removeItem(SETUP_COMPLETE_KEY);
    await start();
    expect(shown()).toBe('spinner');
    await act(async () => session.set({ loading: false }));
    expect(shown()).toBe('sign-in');
    await act(async () => session.set({ user }));
    await drawLoaded();
    expect(shown()).toBe('setup');
    await click(byText(view!.container, 'Skip'));
    expect(shown()).toBe('home');
    expect(localStorage.getItem(SETUP_COMPLETE_KEY)).toBe('true');
  });

  it.each([
    ['true', 'home'],
    ['TRUE', 'setup'],
    ['1', 'setup'],
    ['', 'setup'],
  ])('stored set-up mark %j shows %s', async (stored, page) => {
    localStorage.setItem(SETUP_COMPLETE_KEY, stored);
    session.set({ user, loading: false });
    await start();
    expect(shown()).toBe(page);
  });

  it('a storage that cannot be read shows the set-up', async () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    try {
      session.set({ user, loading: false });
      await start();
      expect(shown()).toBe('setup');
    } finally {
      spy.mockRestore();
    }
  });

  it('the page id survives a gate; signing out returns to home', async () => {
    session.set({ user, loading: false });
    await start();
    await click(byText(view!.container, 'go record'));
    expect(shown()).toBe('record-audio');
    await act(async () => session.set({ loading: true }));
    expect(shown()).toBe('spinner');
    await act(async () => session.set({ loading: false }));
    expect(shown()).toBe('record-audio');
    await act(async () => session.set({ user: null }));
    expect(shown()).toBe('sign-in');
    await act(async () => session.set({ user }));
    expect(shown()).toBe('home');
  });
});

describe('meeting automation', () => {
  it('runs for each signed-in user and account setting, and ends with sign-out', async () => {
    session.set({ loading: false });
    await start();
    await act(async () => session.set({ user }));
    await act(async () => session.set({ user: { ...user } }));
    await act(async () => session.set({ user: { ...user, botAutoJoinEnabled: true } }));
    await act(async () => session.set({ user: { id: 'u2', email: 'b@example.com' } }));
    await act(async () => session.set({ user: null }));
    expect(automation.runs).toEqual([
      { user: null, ended: true },
      { user: 'u1:false', ended: true },
      { user: 'u1:true', ended: true },
      { user: 'u2:false', ended: true },
      { user: null, ended: false },
    ]);
  });
});

describe('pages', () => {
  beforeEach(() => session.set({ user, loading: false }));

  it('back shows a freshly built home page', async () => {
    await start();
    expect(homeBuilds.count).toBe(1);
    await click(byText(view!.container, 'go record'));
    const header = view!.container.querySelector('header')!;
    expect(header.textContent).toContain('Record');
    await click(view!.container.querySelector('[aria-label="Back"]'));
    expect(shown()).toBe('home');
    expect(homeBuilds.count).toBe(2);
  });

  it('another account starts on a home page built for it, with the notice until it is dismissed', async () => {
    await start();
    await click(byText(view!.container, 'go record'));
    const notice = 'Signed in as b@example.com, no longer as a@example.com.';
    await act(async () => session.set({ user: { id: 'u2', email: 'b@example.com' }, notice }));
    expect(shown()).toBe('home');
    expect(homeBuilds.count).toBe(2);
    const strip = view!.container.querySelector('[data-notice]')!;
    expect(strip.textContent).toContain(notice);
    await click(strip.querySelector('[aria-label="Dismiss"]'));
    expect(view!.container.querySelector('[data-notice]')).toBeNull();
    // The same account again (a fresh record) keeps the page.
    await click(byText(view!.container, 'go record'));
    await act(async () => session.set({ user: { id: 'u2', email: 'b@example.com' } }));
    expect(shown()).toBe('record-audio');
  });

  it('the detail page without a recording shows home; an unknown page id shows home', async () => {
    await start();
    await click(byText(view!.container, 'go detail'));
    expect(shown()).toBe('home');
    await click(byText(view!.container, 'go nowhere'));
    expect(shown()).toBe('home');
    await click(byText(view!.container, 'view r7'));
    expect(shown()).toBe('recording-detail');
  });
});

describe('screen permission', () => {
  it('is asked at once and every 10 s, and no more after the view is gone', async () => {
    vi.useFakeTimers();
    session.set({ user, loading: false });
    const answers = [true, false, 'boom'];
    native.invoke.mockImplementation(async (cmd: string) => {
      if (cmd !== 'check_screen_recording_permission') return null;
      const answer = answers.shift();
      if (answer === 'boom') throw answer;
      return answer;
    });
    await start();
    const permission = () => view!.container.querySelector('[data-page=home]')?.getAttribute('data-permission');
    expect(permission()).toBe('granted');
    await view!.settle(10_000);
    expect(permission()).toBe('denied');
    await view!.settle(10_000);
    expect(permission()).toBe('unknown');
    const asked = native.invoke.mock.calls.filter(([cmd]) => cmd === 'check_screen_recording_permission').length;
    expect(asked).toBe(3);
    view!.unmount();
    view = null;
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(native.invoke.mock.calls.filter(([cmd]) => cmd === 'check_screen_recording_permission')).toHaveLength(3);
  });
});
