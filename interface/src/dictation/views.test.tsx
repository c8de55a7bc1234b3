// What the pages show of dictation: the HUD panel, the onboarding, and the main view's gate.
import { act, useSyncExternalStore } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { User } from '../client/types';
import { byText, click, fakeNative, mount, type FakeNative, type Mounted } from '../test/render';

const session = vi.hoisted(() => {
  let state: { user: User | null; loading: boolean } = { user: { id: 'u1', email: 'a@example.com' }, loading: false };
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
});
vi.mock('../auth/session', () => ({
  useSession: () => ({ ...useSyncExternalStore(session.subscribe, session.get), signOut: () => {} }),
}));
vi.mock('../auth/token', () => ({ readToken: async () => 'tok' }));
vi.mock('../shell/home/HomePage', async () => {
  const { DictationBanner } = await import('./DictationBanner');
  return { HomePage: () => <div data-page="home"><DictationBanner /></div> };
});

import { MainView } from '../shell/MainView';
import { SETUP_COMPLETE_KEY } from '../shell/storage';
import { DictateHudView } from '../views/DictateHudView';
import { DictationOnboarding } from './DictationOnboarding';

let native: FakeNative;
let view: Mounted | null;
let handlers: Map<string, (m: { payload: unknown }) => void>;
let answers: Map<string, unknown>;

beforeEach(() => {
  native = fakeNative();
  handlers = new Map();
  answers = new Map();
  native.invoke.mockImplementation(async (cmd: string) => {
    const a = answers.get(cmd);
    if (typeof a === 'function') return a();
    return a ?? null;
  });
  native.listen = vi.fn(async (event: string, handler: (m: { payload: unknown }) => void) => {
    handlers.set(event, handler);
    return () => handlers.delete(event);
  }) as never;
  localStorage.setItem(SETUP_COMPLETE_KEY, 'true');
});
afterEach(() => {
  view?.unmount();
  view = null;
  localStorage.clear();
});

const fire = async (event: string, payload: unknown = null) => {
  await act(async () => handlers.get(event)!({ payload }));
  await view!.settle();
};
const calls = () => native.invoke.mock.calls.map((c) => c[0] as string);

describe('the HUD page', () => {
  // jsdom has no Web Animations: each fade the meter starts is kept here.
  let fades: { target: Element; keyframes: Keyframe[]; cancel: () => void }[];
  beforeEach(() => {
    answers.set('dictate_is_active', true);
    answers.set('dictate_current_rms', 0.2);
    answers.set('dictate_current_duration_ms', 65_000);
    answers.set('plugin:window|is_visible', false);
    fades = [];
    Element.prototype.animate = vi.fn(function (this: Element, keyframes: Keyframe[]) {
      const fade = { target: this, keyframes, cancel: vi.fn(), currentTime: 0 };
      fades.push(fade);
      return fade as unknown as Animation;
    }) as never;
  });
  afterEach(() => {
    delete (Element.prototype as Partial<Element>).animate;
  });

  // The grey bars, and the bars each window of the lit row shows (read back from its clips' offsets).
  const greyBars = (meter: Element) => [...meter.children].filter((e) => !e.hasAttribute('data-hud-window'));
  const windowsShown = (meter: Element) =>
    [...meter.querySelectorAll<HTMLElement>('[data-hud-window]')].flatMap((outer) => {
      const px = (e: Element) => Number(/translateX\((-?[\d.]+)px\)/.exec((e as HTMLElement).style.transform)![1]);
      const lo = px(outer) / 5;
      const hi = lo + (px(outer.firstElementChild!) + 140) / 5;
      return hi > lo ? [`${lo}-${hi}`] : [];
    });

  it('shows 28 bars with 22 lit and the clock; a press on cancel cancels and never drags, one elsewhere drags', async () => {
    view = await mount(<DictateHudView />, native);
    await view.settle();
    const meter = view.container.querySelector('[data-hud="meter"]')!;
    expect(greyBars(meter)).toHaveLength(28);
    expect(meter.getAttribute('data-lit')).toBe('22');
    expect(windowsShown(meter)).toEqual(['0-22']);
    expect(view.container.querySelector('[data-hud="clock"]')!.textContent).toBe('1:05');

    const cancel = view.container.querySelector('button[title="Cancel dictation"]')!;
    await click(cancel);
    expect(calls()).toContain('dictate_cancel');
    expect(calls()).not.toContain('dictate_hud_drag');
    await click(meter);
    expect(calls().filter((c) => c === 'dictate_hud_drag')).toHaveLength(1);
  });

  it('a poll changes no bar: it moves the windows onto the lit row, fades the one that changed, and sets the clock', async () => {
    vi.useFakeTimers();
    try {
      view = await mount(<DictateHudView />, native);
      await view.settle();
      await fire('window://shown');
      const meter = view.container.querySelector<HTMLElement>('[data-hud="meter"]')!;
      // The first answer lit 22 bars with a fade from none; it has long ended.
      await view.settle(600);
      expect(windowsShown(meter)).toEqual(['0-22']);
      fades.length = 0;
      const changed = new Set<string>();
      new MutationObserver((records) =>
        records.forEach((r) => {
          const e = r.target instanceof Element ? r.target : r.target.parentElement!;
          const outer = e.closest('[data-hud-window]');
          const clips = outer ? [outer, outer.firstElementChild, outer.firstElementChild!.firstElementChild] : [];
          if (e === meter) changed.add(`meter ${r.attributeName}`);
          else if (outer) changed.add(clips.includes(e) ? 'a window' : 'a lit bar');
          else changed.add(e.parentElement === meter ? 'a grey bar' : `${e.getAttribute('data-hud') ?? e.tagName} ${r.type}`);
        }),
      ).observe(view.container, { subtree: true, childList: true, attributes: true, characterData: true });
      await view.settle(600);
      expect([...changed]).toEqual([]);
      expect(fades).toEqual([]);
      answers.set('dictate_current_rms', 0.1);
      answers.set('dictate_current_duration_ms', 66_000);
      await view.settle(60);
      expect(meter.getAttribute('data-lit')).toBe('11');
      // The lit bars at rest are 0 to 10; 11 to 21 fade out from 1 to 0.
      expect(windowsShown(meter)).toEqual(['0-11', '11-22']);
      expect(fades).toHaveLength(1);
      expect(fades[0].target.closest('[data-hud-window]')).toBe(fades[0].target);
      expect([fades[0].keyframes[0].opacity, fades[0].keyframes.at(-1)!.opacity]).toEqual([1, 0]);
      // The badge's glow moves on with each answer (no CSS animation runs it).
      expect([...changed].sort()).toEqual(['a window', 'clock childList', 'halo attributes', 'meter data-lit']);
      const halo = view.container.querySelector<HTMLElement>('[data-hud="halo"]')!;
      expect(halo.style.transform).toMatch(/^scale\(1(\.\d+)?\)$/);
      expect(halo.className).not.toMatch(/animate/);
      expect(view.container.querySelector('[data-hud="clock"]')!.textContent).toBe('1:06');
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows the stream text with its whole text as the tooltip, then "Transcribing…"', async () => {
    view = await mount(<DictateHudView />, native);
    await view.settle();
    const long = 'word '.repeat(13);
    await fire('dictate-live://result', { text: long, isFinal: false });
    const stream = view.container.querySelector('[data-hud="stream"]')!;
    expect(stream.getAttribute('title')).toBe(long);
    expect(stream.textContent).toBe(`…${long.slice(-58)}`);
    await fire('dictate://native-stopped');
    answers.set('dictate_is_active', false);
    await fire('window://shown');
    expect(view.container.textContent).toContain('Transcribing…');
  });
});

describe('the dictation onboarding', () => {
  it.each([
    ['', 'Heard: "(silence)"'],
    ['hello world', 'Heard: "hello world"'],
  ])('a test that hears %j shows %s', async (text, shown) => {
    answers.set('dictate_model_status', { available: true });
    answers.set('dictate_test_transcribe', { text });
    const done = vi.fn();
    view = await mount(<DictationOnboarding onDone={done} />, native);
    await click(byText(view.container, 'Get started'));
    await click(byText(view.container, 'Open microphone prompt'));
    await click(byText(view.container, 'Run test'));
    await view.settle();
    expect(native.invoke).toHaveBeenCalledWith('dictate_test_transcribe', { durationSecs: 3 });
    expect(view.container.querySelector('[data-onboarding="body"]')!.textContent).toBe(shown);
    await click(byText(view.container, 'Looks good — finish'));
    expect(done).toHaveBeenCalled();
  });

  it('shows the failures in its error box', async () => {
    answers.set('dictate_test_mic', () => {
      throw 'No input device available';
    });
    view = await mount(<DictationOnboarding onDone={() => {}} />, native);
    await click(byText(view.container, 'Get started'));
    await click(byText(view.container, 'Open microphone prompt'));
    expect(view.container.querySelector('[role=alert]')!.textContent).toBe('Microphone access failed: No input device available');
  });
});

describe('the main view', () => {
  it('the banner follows the model: missing from the start, downloaded with its progress, then ready', async () => {
    answers.set('dictate_check_accessibility', true);
    let available = false;
    answers.set('dictate_model_status', () => ({ available }));
    let finish!: (status: unknown) => void;
    answers.set('dictate_model_download', () => new Promise((resolve) => (finish = resolve)));
    const progress = vi.fn();
    window.__TALLOWICK_INTERNALS__ = {
      ...(await import('../test/fakeBridge')).makeFakeBridge(),
      transformCallback: (fn: (m: unknown) => void) => (progress.mockImplementation(fn), 7),
    } as never;
    const title = () => view!.container.querySelector('[data-dictation="title"]')!.textContent;
    try {
      view = await mount(<MainView />, native);
      await view.settle();
      // Never "ready" without the model; the engines that do not use it are ready.
      expect(title()).toBe('Speech model missing');
      expect(view.container.querySelector('[data-dictation="model-where"]')!.textContent).toContain('models/ in your data folder');
      await click(byText(view.container, 'Cloud'));
      expect(title()).toBe('Voxwide ready');
      await click(byText(view.container, 'Standard'));
      await fire('dictate://toggle');
      expect(view.container.querySelector('[data-gate="onboarding"]')).not.toBeNull();
      await click(view.container.querySelector('button[aria-label="Close"]'));
      expect(title()).toBe('Speech model missing');

      await click(byText(view.container, 'Download speech model'));
      expect(native.invoke).toHaveBeenCalledWith('dictate_model_download', { onProgress: 7 });
      await act(async () => progress({ received: 37_000_000, total: 148_000_000 }));
      expect(title()).toBe('Downloading speech model… 25%');
      expect(view.container.querySelector('[data-dictation="subtitle"]')!.textContent).toBe('37.0 of 148.0 MB');
      available = true;
      await act(async () => finish({ available: true, loaded: false, path: '/data/models/ggml-base.en.bin' }));
      await view.settle();
      expect(title()).toBe('Voxwide ready');
    } finally {
      delete window.__TALLOWICK_INTERNALS__;
    }
  });
});
