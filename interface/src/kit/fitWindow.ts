// A window whose page is laid out for one size (the HUD's 340 x 84): where the desktop zooms its pages with its
// text scale (WebKitGTK on the Linux desktop follows GDK_DPI_SCALE), the window grows by as much, so that the
// page keeps the layout it was drawn for instead of running over itself. Only on the Linux desktop: elsewhere
// the window and its page are the same size and nothing is asked. The window grows from its bottom middle (the HUD
// sits above the bottom edge of the screen, centred), so that it stays where it was placed.
import { onLinuxDesktop } from './desktop';

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

interface Size {
  width: number;
  height: number;
}

/** The window's logical size for `design` CSS px when the window is `logical` and its page `viewport` wide; null
 * when it is that size already (within a pixel) or nothing can be told (a window not laid out yet). */
export function fittedSize(design: Size, logical: Size, viewport: Size): Size | null {
  if (!(viewport.width > 0 && logical.width > 0)) return null;
  const zoom = logical.width / viewport.width;
  const size = { width: Math.round(design.width * zoom), height: Math.round(design.height * zoom) };
  return Math.abs(size.width - logical.width) <= 1 && Math.abs(size.height - logical.height) <= 1 ? null : size;
}

/** When a start or a show fits again, in ms after it. */
export const SETTLE_MS = [250, 1000, 3000];

/** Fits the calling window to its page now, whenever the page's size changes and whenever `refitOn` calls back
 * (a window shown again: a fit made while it was hidden may have read the page before its zoom); answers the
 * stop. */
export function fitWindowToPage(invoke: Invoke, design: Size, refitOn?: (refit: () => void) => () => void): () => void {
  if (!onLinuxDesktop()) return () => {};
  let stopped = false;
  let sized = false;
  const fit = async () => {
    try {
      const [inner, outer, scale] = (await Promise.all([
        invoke('plugin:window|inner_size'),
        invoke('plugin:window|outer_position'),
        invoke('plugin:window|scale_factor'),
      ])) as [Size, { x: number; y: number }, number];
      const logical = { width: inner.width / scale, height: inner.height / scale };
      // The visual viewport's size is in fractions of a CSS pixel (innerWidth is whole, which would miss the zoom
      // by a pixel or two).
      const viewport = window.visualViewport ?? { width: window.innerWidth, height: window.innerHeight };
      const size = fittedSize(design, logical, { width: viewport.width, height: viewport.height });
      if (!size || stopped) return;
      sized = true;
      await invoke('plugin:window|set_size', { value: { type: 'Logical', ...size } });
      const x = outer.x / scale + (logical.width - size.width) / 2;
      const y = outer.y / scale + logical.height - size.height;
      await invoke('plugin:window|set_position', { value: { type: 'Logical', x: Math.round(x), y: Math.round(y) } });
    } catch (error) {
      console.warn('[window] cannot fit the window to its page:', error);
    }
  };
  // WebKitGTK may zoom a page some time after its window is shown, without a resize event: a start or a show
  // fits now and again while the page settles, until a fit has sized the window (later checks would read the
  // window between its new size and its page's, and move it; the resize that follows fits it from then on).
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const settle = () => {
    sized = false;
    void fit();
    for (const ms of SETTLE_MS) {
      const timer = setTimeout(() => {
        timers.delete(timer);
        if (!sized) void fit();
      }, ms);
      timers.add(timer);
    }
  };
  settle();
  const onResize = () => void fit();
  window.addEventListener('resize', onResize);
  const unsubscribe = refitOn?.(settle);
  return () => {
    stopped = true;
    window.removeEventListener('resize', onResize);
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
    unsubscribe?.();
  };
}
