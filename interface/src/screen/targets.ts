// The first steps of picking what to capture, shared by the screen recorder and the screenshot page: the display
// list and the region selector for a region, the window list for a window. Failures come back as the texts the
// pages show.
import { failureTextForm } from '../uploads/failures';
import type { DisplayInfo, RegionRect, Target, WindowInfo } from './rules';

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/** Opens the region selector over a display: null, or the failure's text. */
export async function openSelector(invoke: Invoke, displayIndex: number): Promise<string | null> {
  try {
    await invoke('open_region_selector', { displayIndex });
    return null;
  } catch (error) {
    return `Failed to open region selector: ${failureTextForm(error)}`;
  }
}

/**
 * Region mode's first step: with two displays or more the picker's list; otherwise the selector opened over the
 * only display (index 0 when none is listed).
 */
export async function beginRegion(
  invoke: Invoke,
): Promise<{ displays: DisplayInfo[] } | { error: string } | { opened: true }> {
  let displays: DisplayInfo[];
  try {
    displays = await invoke<DisplayInfo[]>('list_displays');
  } catch (error) {
    return { error: `Failed to list displays: ${failureTextForm(error)}` };
  }
  if (displays.length >= 2) return { displays };
  const error = await openSelector(invoke, displays[0]?.index ?? 0);
  return error === null ? { opened: true } : { error };
}

/** The window picker's list, or the failure's text. */
export async function listWindows(invoke: Invoke): Promise<{ windows: WindowInfo[] } | { error: string }> {
  try {
    return { windows: await invoke<WindowInfo[]>('list_recordable_windows') };
  } catch (error) {
    return { error: `Failed to list windows: ${failureTextForm(error)}` };
  }
}

/** The arguments of `take_screenshot` for a target: the mode, with the region's rectangle or the window's id. */
export function screenshotArgs(target: Target): { mode: Target['mode']; rect?: RegionRect; windowId?: number } {
  switch (target.mode) {
    case 'region':
      return { mode: 'region', rect: target.rect };
    case 'window':
      return { mode: 'window', windowId: target.windowId };
    default:
      return { mode: 'fullscreen' };
  }
}
