// Texts that name the desktop's own dialogs, keys or machine: on the real Linux desktop they say what holds
// there; on the simulated desktop they keep the words of the desktop it simulates. What decides is what the
// native side tells the page about its desktop, never the browser that shows it.
import { desktopKind } from '../lib/ipc';

export function onLinuxDesktop(): boolean {
  return desktopKind() === 'linux';
}

/** `linux` on the Linux desktop, else `other`. */
export function forDesktop<T>(other: T, linux: T): T {
  return onLinuxDesktop() ? linux : other;
}
