// The screen recorder's rules apart from React: the records the native side answers, the labels of the
// pickers, the upload's fields and content type, and the region selector's hash.

export type ScreenMode = 'fullscreen' | 'region' | 'window';

export interface DisplayInfo {
  index: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
  isPrimary: boolean;
}

export interface WindowInfo {
  windowId: number;
  ownerName: string;
  title: string;
  width: number;
  height: number;
}

export interface ScreenRecordingStatus {
  is_recording: boolean;
  duration_seconds: number;
  file_path: string | null;
  /** Why the recording stopped by itself (its file could not be written; what was recorded is kept). */
  error?: string | null;
}

/** A rectangle in logical desktop coordinates (or, inside the selector, in client coordinates). */
export interface RegionRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What a countdown starts. */
export type Target =
  | { mode: 'fullscreen' }
  | { mode: 'region'; rect: RegionRect }
  | { mode: 'window'; windowId: number };

export const MODES: { mode: ScreenMode; label: string; icon: string; button: string }[] = [
  { mode: 'fullscreen', label: 'Full screen', icon: 'desktop_windows', button: 'Record full screen' },
  { mode: 'region', label: 'Select region', icon: 'crop_free', button: 'Select region to record' },
  { mode: 'window', label: 'Window', icon: 'web_asset', button: 'Choose a window to record' },
];

export const RESULT_EVENT = 'region-selector://result';
export const CANCELLED_EVENT = 'region-selector://cancelled';

/** The arguments of `start_screen_recording` for a target. */
export function startArgs(target: Target, showClicks: boolean) {
  return {
    mode: target.mode,
    rect: target.mode === 'region' ? target.rect : null,
    windowId: target.mode === 'window' ? target.windowId : null,
    showClicks,
  };
}

/** "Show mouse clicks" is offered only where the web view's user agent does not name Windows. */
export function showClicksOffered(userAgent: string): boolean {
  return !/windows/i.test(userAgent);
}

/**
 * The checkbox on this build: never offered. No recorder of this program highlights clicks: the native
 * `start_screen_recording` accepts `showClicks` and ignores it, on the simulated desktop and on the Linux
 * desktop alike. So the page judges every web view as the Windows one: the simulated desktop's pages, whatever
 * browser shows them, and the Linux desktop's WebKitGTK windows, whose user agent names Linux and would
 * otherwise offer an option that does nothing.
 */
export function showClicksOnThisBuild(userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean {
  return showClicksOffered(`${userAgent} (Windows NT 10.0; Win64; x64)`);
}

/** The display picker's screen shape: 56 px wide, as high as the display's aspect but at least 32 px. */
export function screenShapeHeight(display: Pick<DisplayInfo, 'width' | 'height'>): number {
  const ratio = display.width > 0 ? display.height / display.width : 0;
  return Math.max(32, Math.round(ratio * 56));
}

export function displayName(display: DisplayInfo): string {
  return display.isPrimary ? `${display.name} (primary)` : display.name;
}

export function displaySize(display: DisplayInfo): string {
  const size = `${display.width} × ${display.height}`;
  return display.scaleFactor > 1 ? `${size} @${display.scaleFactor}x` : size;
}

/** The two lines of a window picker entry. */
export function windowLines(w: WindowInfo): [owner: string, title: string, size: string] {
  return [w.ownerName || 'Unknown', w.title || '(untitled)', ` · ${w.width}×${w.height}`];
}

/** Whole minutes, a colon and two-digit seconds. */
export function elapsedText(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** "video/mp4" for a path ending in ".mp4" in any case, else "video/quicktime". */
export function contentTypeFor(path: string): string {
  return path.toLowerCase().endsWith('.mp4') ? 'video/mp4' : 'video/quicktime';
}

/** The recording entry of a screen recording, created when the upload begins. */
export function recordingFields(durationSeconds: number, now = new Date()) {
  return {
    title: `Screen Recording ${now.toLocaleString()}`,
    durationSeconds: Math.ceil(durationSeconds),
    type: 'screen_recording',
    mediaType: 'video',
  };
}

/** The selector's offset and size from its hash ("#region-selector?dx=-1920&dy=0&dw=1920&dh=1080"). */
export function selectorParams(hash: string, innerWidth: number, innerHeight: number) {
  const q = hash.indexOf('?');
  const params = new URLSearchParams(q === -1 ? '' : hash.slice(q + 1));
  const int = (key: string, fallback: number) => {
    const value = params.get(key);
    const n = value === null ? NaN : parseInt(value, 10);
    return Number.isNaN(n) ? fallback : n;
  };
  return { dx: int('dx', 0), dy: int('dy', 0), dw: int('dw', innerWidth), dh: int('dh', innerHeight) };
}
