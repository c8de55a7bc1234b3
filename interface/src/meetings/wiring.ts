// The main window's detector wiring for one signed-in user: the detector's three events, its start and stop,
// and what a detection and a meeting's end do.
import type { User } from '../client/types';
import type { EventHandler, UnlistenFn } from '../lib/ipc';
import type { MeetingCaptureController } from './capture';
import type { DetectorStatusStore } from './detector';
import { sendNotetaker, type NotetakerDeps } from './notetaker';
import type { MeetingDetection, MeetingScan } from './types';

export interface WiringDeps extends NotetakerDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  capture: MeetingCaptureController;
  status: DetectorStatusStore;
  log(...args: unknown[]): void;
}

/** A detection: record it here, or (auto-capture off, or the local start failed) go the notetaker road. */
export async function onMeetingDetected(detection: MeetingDetection, deps: WiringDeps): Promise<void> {
  try {
    if (await deps.capture.startAutoCapture(detection)) return;
  } catch (error) {
    deps.log('[meeting-detected] startAutoCapture threw:', error);
  }
  try {
    await sendNotetaker(detection, deps);
  } catch (error) {
    deps.log('[meeting-detected] notetaker failed:', error);
  }
}

export async function onMeetingEnded(deps: WiringDeps): Promise<void> {
  try {
    await deps.capture.stopAutoCapture('meeting-ended');
  } catch (error) {
    deps.log('[meeting-ended] stopAutoCapture threw:', error);
  }
}

/** Runs the wiring for this user (none: signed out); answers the function that ends the run. */
export function runDetectorWiring(user: User | null, deps: WiringDeps): () => void {
  if (!user) {
    deps.status.setRunning(false, 'signed-out');
    return () => {};
  }
  if (user.botAutoJoinEnabled !== true) {
    deps.status.setRunning(false, 'account-auto-join-off');
    return () => {};
  }
  let cancelled = false;
  const unlisteners: UnlistenFn[] = [];
  const keep = (unlisten: UnlistenFn) => {
    if (cancelled) unlisten();
    else unlisteners.push(unlisten);
  };

  void (async () => {
    try {
      // Each listener is kept as soon as it is registered, so an end during the others still removes it.
      await Promise.all([
        deps
          .listen<MeetingScan>('meeting-detector-tick', (m) => {
            if (!cancelled) deps.status.tick(m.payload, deps.now());
          })
          .then(keep),
        deps
          .listen<MeetingDetection>('meeting-detected', (m) => {
            if (!cancelled && m.payload) void onMeetingDetected(m.payload, deps);
          })
          .then(keep),
        deps
          .listen('meeting-ended', () => {
            if (!cancelled) void onMeetingEnded(deps);
          })
          .then(keep),
      ]);
      if (cancelled) return;
      await deps.invoke('start_meeting_detection');
      if (!cancelled) deps.status.setRunning(true);
    } catch (error) {
      deps.log('[meeting-detection] failed to initialize:', error);
      if (!cancelled) deps.status.setRunning(false, null);
    }
  })();

  return () => {
    cancelled = true;
    deps.status.setRunning(false, null);
    deps.invoke('stop_meeting_detection').catch(() => {});
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}
