// The page of the small dictation window "dictate-hud": a dark panel with the pulsing microphone badge and the
// level meter and clock, the streamed text, or "Transcribing…", and the cancel button. Its rules and state are
// in dictation/hud.ts, how the meter is drawn in dictation/meter.ts; this only draws them.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type MouseEvent } from 'react';
import {
  BAR_COUNT,
  barColor,
  barHeight,
  clockText,
  createHud,
  INITIAL_HUD,
  streamLabel,
  type HudModel,
} from '../dictation/hud';
import { FADE_EASING, FADE_MS, meterRuns, placeRuns, restingMeter, showLit, type Fade, type Run } from '../dictation/meter';
import { pulseAt } from '../dictation/pulse';
import { invokeTogether } from '../lib/ipc';
import { useNativeApi } from '../lib/native';
import { fitWindowToPage } from '../kit/fitWindow';

/** The size the panel is drawn for, in CSS pixels: the HUD window's own. */
const HUD_SIZE = { width: 340, height: 84 };

const BARS = Array.from({ length: BAR_COUNT }, (_, k) => k);
const INITIAL_PANEL = { view: INITIAL_HUD.view, streamText: '' };
const noModel = { subscribe: () => () => {}, panel: () => INITIAL_PANEL, shown: () => ({ ...INITIAL_PANEL, lit: 0, clock: clockText(0) }) };
type Source = Pick<HudModel, 'subscribe' | 'panel' | 'shown'>;

// What the poll changes, drawn into the element itself and only when it changed: a poll redraws no component.
// `draw` gets the element and what it drew the time before (undefined the first time).
function useDrawn<E extends HTMLElement, T>(source: Source, value: (s: ReturnType<Source['shown']>) => T, draw: (e: E, v: T, was: T | undefined) => void) {
  const ref = useRef<E>(null);
  useLayoutEffect(() => {
    let was: T | undefined;
    const update = () => {
      const v = value(source.shown());
      if (v === was || !ref.current) return;
      draw(ref.current, v, was);
      was = v;
    };
    update();
    return source.subscribe(update);
    // `value` and `draw` are fixed for each use: only a new source draws anew.
  }, [source]);
  return ref;
}

const BAR_WIDTH_PX = 3;
const BAR_GAP_PX = 2;
/** The lit row's width: every bar with the gap after it. */
const ROW_PX = BAR_COUNT * (BAR_WIDTH_PX + BAR_GAP_PX);
/** Windows onto the lit row: one for the bars lit at rest and the rest for fades under way (one a poll). */
const WINDOWS = Array.from({ length: 6 }, (_, i) => i);
// A fade's animation holds its end value long after its 50 ms, so that no animation of the page ends (which
// costs the page's main thread a frame of its own) before the next change of that window replaces it; the
// element's own opacity is the end value too, so the animation's end changes nothing.
const FADE_HOLD_MS = 60_000;

interface MeterWindow {
  outer: HTMLElement;
  inner: HTMLElement;
  row: HTMLElement;
  fade: Fade | null;
  animation: Animation | null;
}

// Bars [lo, hi) of the lit row, through two clips moved by transforms alone: the outer one's left edge at bar
// lo, the inner one's right edge at bar hi, and the row put back in its place. [outer, inner, row].
function windowTransforms(lo: number, hi: number): [string, string, string] {
  const step = BAR_WIDTH_PX + BAR_GAP_PX;
  return [`translateX(${lo * step}px)`, `translateX(${(hi - lo) * step - ROW_PX}px)`, `translateX(${ROW_PX - hi * step}px)`];
}
const EMPTY_WINDOW = windowTransforms(0, 0);

function showWindow(w: MeterWindow, lo: number, hi: number) {
  [w.outer.style.transform, w.inner.style.transform, w.row.style.transform] = windowTransforms(lo, hi);
}

function startFade(w: MeterWindow, fade: Fade, now: number) {
  w.animation?.cancel();
  w.animation = null;
  w.outer.style.opacity = String(fade.to);
  if (fade.from === fade.to) return;
  w.animation = w.outer.animate(
    [{ opacity: fade.from, easing: FADE_EASING }, { opacity: fade.to, offset: FADE_MS / FADE_HOLD_MS }, { opacity: fade.to }],
    { duration: FADE_HOLD_MS },
  );
  if (now > fade.start) w.animation.currentTime = now - fade.start;
}

function drawRuns(windows: MeterWindow[], runs: Run[], now: number) {
  placeRuns(
    windows.map((w) => w.fade),
    runs,
  ).forEach(({ run, restart }, i) => {
    const w = windows[i];
    if (!run) {
      w.animation?.cancel();
      w.animation = null;
      w.fade = null;
      showWindow(w, 0, 0);
      return;
    }
    if (restart) startFade(w, run.fade, now);
    w.fade = run.fade;
    showWindow(w, run.lo, run.hi);
  });
}

// The grey bars, and over them windows onto copies of the lit row (meter.ts). A poll that changes the lit count
// moves windows and starts a fade in one of them: no bar changes, so nothing of the panel is painted again.
function Meter({ source }: { source: Source }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const meter = ref.current!;
    const windows: MeterWindow[] = [...meter.querySelectorAll<HTMLElement>('[data-hud-window]')].map((outer) => {
      const inner = outer.firstElementChild as HTMLElement;
      return { outer, inner, row: inner.firstElementChild as HTMLElement, fade: null, animation: null };
    });
    let lit = source.shown().lit;
    let bars = restingMeter(lit);
    meter.dataset.lit = String(lit);
    drawRuns(windows, meterRuns(bars), performance.now());
    const unsubscribe = source.subscribe(() => {
      const next = source.shown().lit;
      if (next === lit) return;
      lit = next;
      meter.dataset.lit = String(lit);
      const now = performance.now();
      const shown = showLit(bars, lit, now, windows.length);
      bars = shown.bars;
      drawRuns(windows, shown.runs, now);
    });
    return () => {
      unsubscribe();
      for (const w of windows) w.animation?.cancel();
    };
  }, [source]);
  const bar = (k: number, background: string) => (
    <span key={k} className="w-[3px] shrink-0 rounded-[2px]" style={{ height: barHeight(k), background }} />
  );
  return (
    <span ref={ref} data-hud="meter" className="relative flex h-7 min-w-0 flex-1 items-center gap-[2px]">
      {BARS.map((k) => bar(k, 'rgba(255, 255, 255, 0.12)'))}
      {WINDOWS.map((i) => (
        <span
          key={`window-${i}`}
          data-hud-window
          className="absolute top-0 left-0 h-7 overflow-hidden will-change-transform"
          style={{ width: ROW_PX, transform: EMPTY_WINDOW[0] }}
        >
          <span className="block h-full overflow-hidden will-change-transform" style={{ width: ROW_PX, transform: EMPTY_WINDOW[1] }}>
            <span className="flex h-full items-center gap-[2px] will-change-transform" style={{ transform: EMPTY_WINDOW[2] }}>
              {BARS.map((k) => bar(k, barColor(k)))}
            </span>
          </span>
        </span>
      ))}
    </span>
  );
}

// The badge's glow, set where it stands in its cycle at each change of the page's state: each poll's answer.
function Halo({ source }: { source: Source }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const draw = () => {
      const { scale, opacity } = pulseAt(performance.now());
      const halo = ref.current;
      if (!halo) return;
      halo.style.transform = `scale(${scale.toFixed(3)})`;
      halo.style.opacity = opacity.toFixed(3);
    };
    draw();
    return source.subscribe(draw);
  }, [source]);
  return <span ref={ref} data-hud="halo" className="absolute inset-0 rounded-full bg-[#b7102a] will-change-transform" />;
}

function Clock({ source }: { source: Source }) {
  const ref = useDrawn<HTMLSpanElement, string>(source, (s) => s.clock, (e, text) => (e.textContent = text));
  return <span ref={ref} data-hud="clock" className="shrink-0 text-[13px] font-semibold text-white/70 tabular-nums" />;
}

export function DictateHudView() {
  const native = useNativeApi();
  const [hud, setHud] = useState<HudModel | null>(null);

  useEffect(() => {
    // The poll's calls of one tick go out in one frame, and their answers come back in one.
    const model = createHud({ invoke: invokeTogether(native.invokeAll), listen: native.listen });
    model.start();
    setHud(model);
    return () => model.stop();
  }, [native]);

  // Where the desktop zooms the page for a larger text, the window grows with it, also each time it is shown.
  useEffect(
    () =>
      fitWindowToPage(native.invoke, HUD_SIZE, (refit) => {
        let gone = false;
        let unlisten: (() => void) | undefined;
        void native.listen('dictate://hud-shown', refit).then((u) => (gone ? u() : (unlisten = u)));
        return () => {
          gone = true;
          unlisten?.();
        };
      }),
    [native],
  );

  // The window is transparent: only the panel is drawn. The panel has no backdrop blur: the page holds nothing
  // behind it (the desktop is not the page's to blur), so a blur leaves every pixel as it is, and would only
  // have the compositor compute it again at every frame.
  useEffect(() => {
    const { body, documentElement } = document;
    const before = [body.style.background, documentElement.style.background];
    body.style.background = 'transparent';
    documentElement.style.background = 'transparent';
    return () => {
      [body.style.background, documentElement.style.background] = before;
    };
  }, []);

  const source: Source = hud ?? noModel;
  // Redrawn only when the panel's view or its text changes; the meter and the clock draw themselves.
  const s = useSyncExternalStore(source.subscribe, source.panel);

  const press = (event: MouseEvent) => {
    if ((event.target as Element).closest('button')) return;
    event.preventDefault();
    hud?.drag();
  };

  const clock = <Clock source={source} />;

  return (
    <main
      data-view="dictate-hud"
      data-hud-view={s.view}
      onMouseDown={press}
      className="flex h-full cursor-grab items-center gap-3 overflow-hidden rounded-[14px] border border-white/[0.08] bg-[color-mix(in_srgb,#1a1418_92%,transparent)] pr-3 pl-4 text-[#f5f0ee] shadow-[0_12px_32px_rgba(0,0,0,0.35)] select-none"
    >
      {s.view === 'transcribing' ? (
        <>
          <span
            role="status"
            aria-label="Transcribing"
            className="size-7 shrink-0 animate-spin rounded-full border-[3px] border-white/15 border-t-[#b7102a] [animation-duration:0.9s]"
          />
          <span className="text-[13px] font-semibold">Transcribing…</span>
        </>
      ) : s.view === 'hidden' ? null : (
        <>
          <span className="relative flex size-8 shrink-0 items-center justify-center">
            <Halo source={source} />
            <span className="relative flex size-8 items-center justify-center rounded-full bg-[#b7102a]">
              <span className="material-symbols-outlined text-white" style={{ fontSize: 16 }} aria-hidden="true">
                mic
              </span>
            </span>
          </span>
          {s.view === 'recording' && <Meter source={source} />}
          {s.view === 'live' && (
            <span
              data-hud="stream"
              title={s.streamText}
              dir="rtl"
              className="min-w-0 flex-1 overflow-hidden text-left text-[13px] font-medium whitespace-nowrap text-white/[0.92]"
            >
              <bdi>{streamLabel(s.streamText)}</bdi>
            </span>
          )}
          {s.view === 'native' && <span className="min-w-0 flex-1 text-[13px] font-semibold">Dictating…</span>}
          {clock}
          <button
            type="button"
            title="Cancel dictation"
            aria-label="Cancel dictation"
            onClick={() => hud?.cancel()}
            className="flex size-6 shrink-0 cursor-pointer items-center justify-center rounded-full bg-white/10 text-[14px] leading-none text-white/70 hover:bg-white/[0.18]"
          >
            ×
          </button>
        </>
      )}
    </main>
  );
}
