// The page of the small dictation window "dictate-hud": a dark panel with the pulsing microphone badge and the
// level meter and clock, the streamed text, or "Transcribing…", and the cancel button. Its rules and state are
// in dictation/hud.ts; this only draws them.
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
import { useNativeApi } from '../lib/native';

const BARS = Array.from({ length: BAR_COUNT }, (_, k) => k);
const INITIAL_PANEL = { view: INITIAL_HUD.view, streamText: '' };
const noModel = { subscribe: () => () => {}, panel: () => INITIAL_PANEL, shown: () => ({ ...INITIAL_PANEL, lit: 0, clock: clockText(0) }) };
type Source = Pick<HudModel, 'subscribe' | 'panel' | 'shown'>;

// What the poll changes, drawn into the elements themselves and only where it changed: a poll that moves the
// meter repaints the bars that turned on or off and redraws no component. `draw` gets the element and what
// it drew the time before (undefined the first time).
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

// Each bar is its unlit grey with its lit colour above it; lighting a bar fades that colour in over 0.05 s
// with an opacity transition.
function drawMeter(meter: HTMLSpanElement, lit: number, was = 0) {
  meter.dataset.lit = String(lit);
  for (let k = Math.min(lit, was); k < Math.max(lit, was); k++)
    (meter.children[k].firstElementChild as HTMLElement).style.opacity = k < lit ? '1' : '0';
}

function Meter({ source }: { source: Source }) {
  const ref = useDrawn(source, (s) => s.lit, drawMeter);
  return (
    <span ref={ref} data-hud="meter" className="flex h-7 min-w-0 flex-1 items-center gap-[2px]">
      {BARS.map((k) => (
        <span key={k} className="w-[3px] shrink-0 rounded-[2px]" style={{ height: barHeight(k), background: 'rgba(255, 255, 255, 0.12)' }}>
          <span
            className="block h-full rounded-[2px] opacity-0 transition-opacity duration-[50ms]"
            style={{ background: barColor(k) }}
          />
        </span>
      ))}
    </span>
  );
}

function Clock({ source }: { source: Source }) {
  const ref = useDrawn<HTMLSpanElement, string>(source, (s) => s.clock, (e, text) => (e.textContent = text));
  return <span ref={ref} data-hud="clock" className="shrink-0 text-[13px] font-semibold text-white/70 tabular-nums" />;
}

export function DictateHudView() {
  const native = useNativeApi();
  const [hud, setHud] = useState<HudModel | null>(null);

  useEffect(() => {
    const model = createHud({ invoke: native.invoke, listen: native.listen });
    model.start();
    setHud(model);
    return () => model.stop();
  }, [native]);

  // The window is transparent: only the panel is drawn.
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
      className="flex h-full cursor-grab items-center gap-3 overflow-hidden rounded-[14px] border border-white/[0.08] bg-[color-mix(in_srgb,#1a1418_92%,transparent)] pr-3 pl-4 text-[#f5f0ee] shadow-[0_12px_32px_rgba(0,0,0,0.35)] backdrop-blur-[20px] backdrop-saturate-[1.4] select-none"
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
            <span
              data-hud="halo"
              className="absolute inset-0 animate-[hud-pulse_1.4s_ease-out_infinite] rounded-full bg-[#b7102a] will-change-transform"
            />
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
