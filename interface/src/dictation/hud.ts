// The HUD page's rules and state, apart from React: what the meter, the clock and the stream text show, and
// the page's small state machine fed by its poll and its events. It shares nothing with the main window.

import { createStore } from '../lib/store';

// The poll runs every 60 ms; the meter's colours fade over 0.05 s so that it looks continuous between polls.
export const HUD_POLL_MS = 60;
export const BAR_COUNT = 28;
export const LEVEL_GAIN = 4;
export const STREAM_TEXT_LIMIT = 60;
export const STREAM_TEXT_KEEP = 58;

/** How many of the meter's bars a level lights. */
export function litBars(level: number): number {
  const gained = Number.isFinite(level) ? Math.min(1, Math.max(0, level * LEVEL_GAIN)) : 0;
  return Math.floor(gained * BAR_COUNT);
}

/** Bar k's height in pixels. */
export const barHeight = (k: number) => 6 + (16 * k) / BAR_COUNT;

/** Bar k's colour when lit: from red towards orange, a little lighter along the row. */
export const barColor = (k: number) =>
  `hsl(${360 - (30 * k) / BAR_COUNT}, 70%, ${55 + (10 * k) / BAR_COUNT}%)`;

/** The clock: minutes without a leading zero, a colon, two-digit seconds. */
export function clockText(ms: number): string {
  const s = Math.floor(Math.max(0, Number.isFinite(ms) ? ms : 0) / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The stream text as shown: its last 58 characters after "…" when longer than 60; "Listening…" when empty. */
export function streamLabel(text: string): string {
  if (text === '') return 'Listening…';
  return text.length > STREAM_TEXT_LIMIT ? `…${text.slice(-STREAM_TEXT_KEEP)}` : text;
}

/** What the HUD's cancel tells the main window, whose controller then ends the dictation too. */
export const CANCEL_EVENT = 'dictate://cancel';

export type HudView = 'recording' | 'live' | 'native' | 'transcribing' | 'hidden';

export interface HudState {
  view: HudView;
  level: number;
  duration: number;
  streamText: string;
  /** Set while the panel shows a stream or native dictation; the poll then leaves the view alone. */
  streaming: boolean;
  /** When the first stream or native event of this dictation came, 0 for none. */
  streamStart: number;
}

export const INITIAL_HUD: HudState = {
  view: 'recording',
  level: 0,
  duration: 0,
  streamText: '',
  streaming: false,
  streamStart: 0,
};

/** The panel's content: the meter's lit bars and the clock's text instead of the raw level and time. */
export interface HudShown {
  view: HudView;
  lit: number;
  clock: string;
  streamText: string;
}

export type HudPanel = Pick<HudShown, 'view' | 'streamText'>;

export interface HudDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (message: { payload: unknown }) => void): Promise<() => void>;
  now?: () => number;
  log?: Pick<Console, 'error'>;
}

export interface HudModel {
  state(): HudState;
  /** What the panel draws, as one record that changes only when the panel would look different. */
  shown(): HudShown;
  /** The panel without the meter and the clock, which the view draws into their elements itself: changes
   * only with the view or the stream text. */
  panel(): HudPanel;
  subscribe(listener: () => void): () => void;
  start(): void;
  stop(): void;
  /** The cancel button: the native voice typing off in view native, else the local session cancelled; the
   * main window is told ("dictate://cancel"). */
  cancel(): void;
  drag(): void;
  /** Whether the poll runs (it stops while the window is hidden). */
  polling(): boolean;
}

export function createHud(deps: HudDeps): HudModel {
  const now = deps.now ?? (() => Date.now());
  const log = deps.log ?? console;
  const store = createStore(INITIAL_HUD);
  const set = store.set;

  let running = false;
  let timer: ReturnType<typeof setInterval> | null = null;
  const unlisteners: (() => void)[] = [];

  // While a local session records, the three commands go out together, so that one poll wakes the page
  // once for its answers instead of once for each step; `dictate_is_active` still decides what they mean. A
  // shown HUD starts a local session: its first poll asks for all three too.
  let recordingSeen = false;
  // Polls under way that asked for all three.
  let askingAll = 0;
  const poll = async () => {
    const all = recordingSeen && !store.get().streaming;
    let answers: unknown[];
    if (all) askingAll++;
    try {
      answers = await Promise.all(
        all
          ? [
              deps.invoke('dictate_is_active'),
              deps.invoke('dictate_current_rms'),
              deps.invoke('dictate_current_duration_ms'),
            ]
          : [deps.invoke('dictate_is_active')],
      );
    } catch {
      return;
    } finally {
      if (all) askingAll--;
    }
    if (!running) return;
    const active = answers[0] === true;
    if (store.get().streaming) {
      if (store.get().streamStart !== 0) set({ duration: now() - store.get().streamStart });
      return;
    }
    recordingSeen = active;
    if (!active) {
      set({ view: 'transcribing' });
      return;
    }
    let [, level, duration] = answers;
    if (!all) {
      try {
        [level, duration] = await Promise.all([
          deps.invoke('dictate_current_rms'),
          deps.invoke('dictate_current_duration_ms'),
        ]);
      } catch {
        return;
      }
    }
    // A stream event that came meanwhile owns the view from now on.
    if (!running || store.get().streaming) return;
    set({ view: 'recording', level: Number(level) || 0, duration: Number(duration) || 0 });
  };

  // Set once an event has told whether the window is shown; the start's visibility query then comes too late.
  let visibilityKnown = false;
  // `now`: poll at once, also when the poll already runs (its period starts again from here), unless a poll
  // that asked for everything is still under way (the show's own, which the window's "shown" sent just before).
  const resume = (now = false) => {
    visibilityKnown = true;
    if (!running || (timer !== null && !now)) return;
    if (timer !== null) clearInterval(timer);
    if (!now || askingAll === 0) void poll();
    timer = setInterval(() => void poll(), HUD_POLL_MS);
  };
  const pause = () => {
    visibilityKnown = true;
    if (timer !== null) clearInterval(timer);
    timer = null;
  };

  const streamEvent = (view: HudView, change: Partial<HudState> = {}) =>
    set({ streaming: true, streamStart: store.get().streamStart === 0 ? now() : store.get().streamStart, view, ...change });

  const events: [string, (payload: unknown) => void][] = [
    [
      'dictate://hud-shown',
      () => {
        set(INITIAL_HUD);
        recordingSeen = true;
        resume(true);
      },
    ],
    [
      'dictate-live://result',
      (payload) => {
        const text = (payload as { text?: unknown } | null)?.text;
        streamEvent('live', { streamText: typeof text === 'string' ? text : '' });
      },
    ],
    [
      'dictate-live://state',
      (payload) => {
        const s = (payload as { state?: unknown } | null)?.state;
        if (s === 'starting' || s === 'listening') streamEvent('live');
      },
    ],
    ['dictate://native-started', () => set({ streaming: true, streamStart: now(), view: 'native' })],
    ['dictate://native-stopped', () => set({ streaming: false, view: 'hidden' })],
    [
      'window://shown',
      () => {
        // The window is shown when a dictation starts: its first poll asks for everything it shows.
        recordingSeen = true;
        resume();
      },
    ],
    ['window://hidden', pause],
  ];

  const shownOf = (s: HudState): HudShown => ({
    view: s.view,
    lit: litBars(s.level),
    clock: clockText(s.duration),
    streamText: s.streamText,
  });
  let shown = shownOf(store.get());
  const shownNow = () => {
    const next = shownOf(store.get());
    if (next.view !== shown.view || next.lit !== shown.lit || next.clock !== shown.clock || next.streamText !== shown.streamText)
      shown = next;
    return shown;
  };

  let panel: HudPanel = { view: shown.view, streamText: shown.streamText };
  const panelNow = () => {
    const next = shownNow();
    if (next.view !== panel.view || next.streamText !== panel.streamText) panel = { view: next.view, streamText: next.streamText };
    return panel;
  };

  return {
    state: store.get,
    shown: shownNow,
    panel: panelNow,
    subscribe: store.subscribe,
    start() {
      if (running) return;
      running = true;
      for (const [event, handle] of events) {
        deps
          .listen(event, (message) => {
            if (running) handle(message?.payload);
          })
          .then((unlisten) => (running ? unlisteners.push(unlisten) : unlisten()))
          .catch(() => {});
      }
      // One poll when the page starts; the poll goes on only while the window is shown (the HUD is created
      // hidden, and the native side shows it when a dictation starts).
      void poll();
      deps
        .invoke<boolean>('plugin:window|is_visible')
        .then(
          (visible) => visibilityKnown || (visible === false ? pause() : resume()),
          () => visibilityKnown || resume(),
        );
    },
    stop() {
      running = false;
      pause();
      for (const unlisten of unlisteners.splice(0)) unlisten();
    },
    cancel() {
      deps.invoke(store.get().view === 'native' ? 'dictate_native_toggle' : 'dictate_cancel').catch(() => {});
      // The main window follows: its controller goes idle, so that the next press starts a new dictation.
      deps
        .invoke('plugin:event|emit_to', { target: { kind: 'WebviewWindow', label: 'main' }, event: CANCEL_EVENT, payload: null })
        .catch(() => {});
    },
    drag() {
      deps.invoke('dictate_hud_drag').catch((error) => log.error('[hud] drag failed:', error));
    },
    polling: () => timer !== null,
  };
}
