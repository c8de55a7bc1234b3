// The region selector page, in its own window over one display: the user drags a rectangle, the page
// sends it to the main window in logical desktop coordinates (client position plus the display's origin
// from the hash) and closes its window. The drag's rules are in selector.ts.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useNativeApi } from '../lib/native';
import { forDesktop, onLinuxDesktop } from '../kit/desktop';
import { CANCELLED_EVENT, RESULT_EVENT, selectorParams, type RegionRect } from './rules';
import { INITIAL_SELECTOR, key, move, pageZoom, press, release, toDesktop, type SelectorOutcome, type SelectorState } from './selector';

/** While the selector is shown the document lets the desktop show through; the old backgrounds come back after. */
function useTransparentDocument() {
  useEffect(() => {
    const html = document.documentElement.style;
    const body = document.body.style;
    const before = [html.background, body.background];
    html.background = 'transparent';
    body.background = 'transparent';
    return () => {
      html.background = before[0];
      body.background = before[1];
    };
  }, []);
}

export function RegionSelectorPage() {
  const native = useNativeApi();
  useTransparentDocument();
  const [offset] = useState(() => selectorParams(window.location.hash, window.innerWidth, window.innerHeight));
  // On the Linux desktop the web view zooms its pages by the desktop's text scale: the window covers the display,
  // the page fewer CSS pixels.
  const [zoom] = useState(() => (onLinuxDesktop() ? pageZoom(offset.dw, window.innerWidth) : 1));
  const [state, setState] = useState<SelectorState>(INITIAL_SELECTOR);
  const stateRef = useRef(state);
  const update = (next: SelectorState) => {
    stateRef.current = next;
    setState(next);
  };

  const close = useCallback(() => {
    native.invoke('close_region_selector').catch((error) => console.error('[RegionSelector] failed to close window:', error));
  }, [native]);

  const act = useCallback(
    async (outcome: SelectorOutcome) => {
      if (outcome.kind === 'confirm') {
        try {
          await native.emit(RESULT_EVENT, toDesktop(outcome.rect, offset, zoom));
        } catch (error) {
          console.error('[RegionSelector] failed to emit result:', error);
        }
        close();
      } else if (outcome.kind === 'cancel') {
        try {
          await native.emit(CANCELLED_EVENT);
        } catch (error) {
          console.error('[RegionSelector] failed to emit cancel:', error);
        }
        close();
      }
    },
    [native, offset, zoom, close],
  );

  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      if (stateRef.current.dragging) update(move(stateRef.current, { x: e.clientX, y: e.clientY }));
    };
    const onUp = (e: MouseEvent) => {
      if (!stateRef.current.dragging) return;
      const [next, outcome] = release(stateRef.current, { x: e.clientX, y: e.clientY });
      update(next);
      void act(outcome);
    };
    const onKey = (e: KeyboardEvent) => void act(key(stateRef.current, e.key));
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('keydown', onKey);
    };
  }, [act]);

  const onDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    update(press(stateRef.current, { x: e.clientX, y: e.clientY }));
  };

  const sel = state.selection;
  return (
    <main
      data-view="region-selector"
      onMouseDown={onDown}
      className="fixed inset-0 cursor-crosshair bg-black/35 select-none"
    >
      {sel && sel.width > 0 && sel.height > 0 && <SelectionBox rect={sel} zoom={zoom} />}
      {sel ? (
        <div className="absolute bottom-[60px] left-1/2 flex -translate-x-1/2 items-center gap-3 rounded-xl bg-black/75 px-4 py-2.5 text-sm text-white shadow-lg">
          <button
            type="button"
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => void act({ kind: 'cancel' })}
            className="rounded-lg bg-white/15 px-3 py-1.5 font-semibold hover:bg-white/25"
          >
            Cancel (Esc)
          </button>
          <span>{forDesktop('Release to start recording, or Enter to confirm', 'Release to confirm, or press Enter')}</span>
        </div>
      ) : (
        <div className="pointer-events-none absolute top-[60px] left-1/2 flex -translate-x-1/2 flex-col items-center gap-1 rounded-xl bg-black/75 px-5 py-3 text-center text-white shadow-lg">
          <span className="text-2xl">🎯</span>
          <span className="text-sm font-semibold">
            {forDesktop('Click and drag to select a region to record', 'Click and drag to select a region')}
          </span>
          <span className="text-xs text-white/60">Esc to cancel</span>
        </div>
      )}
    </main>
  );
}

function SelectionBox({ rect, zoom }: { rect: RegionRect; zoom: number }) {
  return (
    <div
      data-selection
      className="pointer-events-none absolute border-2 border-[#b7102a]"
      style={{
        left: rect.x,
        top: rect.y,
        width: rect.width,
        height: rect.height,
        boxShadow: '0 0 0 100000px rgb(0 0 0 / 0.35)',
      }}
    >
      <span className="absolute -top-7 left-0 rounded bg-[#b7102a] px-1.5 py-0.5 text-xs font-bold whitespace-nowrap text-white">
        {Math.round(rect.width * zoom)} × {Math.round(rect.height * zoom)}
      </span>
    </div>
  );
}
