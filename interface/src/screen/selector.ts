// The region selector's drag as a plain state machine: a press anchors, moves span the rectangle, a
// release of at least 20 x 20 px confirms; Enter confirms what is drawn, Esc cancels.
import type { RegionRect } from './rules';

export const MIN_REGION_PX = 20;

export interface Point {
  x: number;
  y: number;
}

export interface SelectorState {
  selection: RegionRect | null;
  anchor: Point | null;
  dragging: boolean;
}

export const INITIAL_SELECTOR: SelectorState = { selection: null, anchor: null, dragging: false };

/** What the page does after an input: nothing, send the rectangle, or cancel. */
export type SelectorOutcome = { kind: 'none' } | { kind: 'confirm'; rect: RegionRect } | { kind: 'cancel' };

const NONE: SelectorOutcome = { kind: 'none' };

/** The rectangle spanned by two points, in whole pixels. */
export function spanned(a: Point, b: Point): RegionRect {
  return {
    x: Math.round(Math.min(a.x, b.x)),
    y: Math.round(Math.min(a.y, b.y)),
    width: Math.round(Math.abs(a.x - b.x)),
    height: Math.round(Math.abs(a.y - b.y)),
  };
}

/** A selection is sent only when it is at least 20 px wide and high. */
function confirmOf(rect: RegionRect | null): SelectorOutcome {
  return rect && rect.width >= MIN_REGION_PX && rect.height >= MIN_REGION_PX ? { kind: 'confirm', rect } : NONE;
}

export function press(_s: SelectorState, p: Point): SelectorState {
  return { anchor: p, dragging: true, selection: spanned(p, p) };
}

export function move(s: SelectorState, p: Point): SelectorState {
  if (!s.dragging || !s.anchor) return s;
  return { ...s, selection: spanned(s.anchor, p) };
}

export function release(s: SelectorState, p: Point): [SelectorState, SelectorOutcome] {
  if (!s.dragging || !s.anchor) return [s, NONE];
  const selection = spanned(s.anchor, p);
  return [{ ...s, dragging: false, selection }, confirmOf(selection)];
}

export function key(s: SelectorState, name: string): SelectorOutcome {
  if (name === 'Escape') return { kind: 'cancel' };
  if (name === 'Enter' && s.selection && s.selection.width > 0 && s.selection.height > 0) return confirmOf(s.selection);
  return NONE;
}

/** The rectangle sent to the main window: client coordinates, times the page's zoom (where the desktop zooms its
 * pages for a larger text, a CSS pixel covers `zoom` logical ones), moved by the display's logical origin. */
export function toDesktop(rect: RegionRect, offset: { dx: number; dy: number }, zoom = 1): RegionRect {
  const z = (v: number) => Math.round(v * zoom);
  return { x: z(rect.x) + offset.dx, y: z(rect.y) + offset.dy, width: z(rect.width), height: z(rect.height) };
}

/** How many logical pixels of a display `displayWidth` wide one CSS pixel of a page `innerWidth` wide over it
 * covers; 1 when that cannot be told. */
export function pageZoom(displayWidth: number, innerWidth: number): number {
  return displayWidth > 0 && innerWidth > 0 ? displayWidth / innerWidth : 1;
}
