// The interface's view of the native meeting detector: its status record, the health label of the auto-capture
// panel and the message of the "Test capture" button.
import { observable } from './observable';
import type { MeetingScan } from './types';

export type StoppedReason = 'signed-out' | 'account-auto-join-off' | null;

export interface DetectorStatus {
  running: boolean;
  stoppedReason: StoppedReason;
  lastScan: MeetingScan | null;
  lastScanAt: number | null;
}

/** More than this since the last tick: the detector has stopped responding. */
export const DETECTOR_SILENT_MS = 15_000;
/** How long the "Test capture" message stays. */
export const TEST_MESSAGE_MS = 8_000;

export function createDetectorStatus() {
  const status = observable<DetectorStatus>({
    running: false,
    stoppedReason: 'signed-out',
    lastScan: null,
    lastScanAt: null,
  });
  return {
    get: status.get,
    subscribe: status.subscribe,
    /** Running clears the reason; not running keeps the given one and forgets the last scan. */
    setRunning(running: boolean, reason: StoppedReason = null) {
      const s = status.get();
      status.set(
        running
          ? { ...s, running: true, stoppedReason: null }
          : { running: false, stoppedReason: reason, lastScan: null, lastScanAt: null },
      );
    },
    tick(scan: MeetingScan, at: number) {
      status.set({ ...status.get(), lastScan: scan, lastScanAt: at });
    },
  };
}

export type DetectorStatusStore = ReturnType<typeof createDetectorStatus>;

export type Health = 'warn' | 'good' | 'idle';

export interface DetectorLabel {
  label: string;
  hint: string | null;
  health: Health;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The panel's label for the detector, evaluated with the current time each time it is drawn. */
export function describeDetector(status: DetectorStatus, autoCaptureOn: boolean, now: number): DetectorLabel {
  if (!autoCaptureOn)
    return {
      label: 'Not watching for meetings',
      hint: 'Turn auto-capture on, or press Record this meeting when you need it.',
      health: 'idle',
    };
  if (!status.running) {
    if (status.stoppedReason === 'account-auto-join-off')
      return {
        label: 'Auto-join is off for your account',
        hint: 'Turn it on in Settings to record meetings automatically.',
        health: 'warn',
      };
    return { label: 'Starting…', hint: null, health: 'idle' };
  }
  const scan = status.lastScan;
  if (!scan || status.lastScanAt === null) return { label: 'Starting…', hint: null, health: 'idle' };
  if (now - status.lastScanAt > DETECTOR_SILENT_MS)
    return {
      label: 'Detector stopped responding',
      hint: 'Restart Tallowick, or press Record this meeting to capture now.',
      health: 'warn',
    };
  if (scan.matched) return { label: `Meeting detected — ${scan.matched.title}`, hint: null, health: 'good' };
  if (scan.titled_windows === 0)
    return {
      label: "Can't see your windows",
      hint: "Meetings won't start on their own — press Record this meeting to capture.",
      health: 'warn',
    };
  if (scan.browser_windows === 0)
    return {
      label: 'No browser or meeting app open',
      hint: 'Open your meeting and this will pick it up.',
      health: 'idle',
    };
  return {
    label: `Watching for meetings — ${plural(scan.browser_windows, 'browser window')}`,
    hint: null,
    health: 'good',
  };
}

export type TestMessageKind = 'found' | 'error' | 'none';

export interface TestMessage {
  kind: TestMessageKind;
  message: string;
}

const SEND_US = 'send us this message.';

/** The message of one "Test capture" check: its scan, or the command's rejection. */
export function testCaptureMessage(
  outcome: { scan: MeetingScan | null | undefined } | { error: unknown },
): TestMessage {
  if ('error' in outcome) return { kind: 'error', message: `Test failed: ${String(outcome.error)}` };
  const scan = outcome.scan;
  if (scan?.matched) {
    const { platform, title, meeting_url } = scan.matched;
    const where = meeting_url ? ` — ${meeting_url.slice(0, 60)}` : ' (no URL)';
    return { kind: 'found', message: `Detector sees a ${platform} meeting: "${title}"${where}` };
  }
  if (!scan || scan.titled_windows === 0)
    return {
      kind: 'error',
      message: `The detector cannot see any windows on this machine, so meetings will not start on their own. Use "Record this meeting" to capture, and ${SEND_US}`,
    };
  if (scan.browser_windows === 0)
    return {
      kind: 'none',
      message: `No browser window found (${scan.titled_windows} windows visible). Open your meeting in a browser or the Zoom/Teams app and try again.`,
    };
  const titles = scan.sample_titles?.length ? scan.sample_titles.join(' · ') : 'no titles readable';
  return {
    kind: 'none',
    message: `No meeting matched in ${plural(scan.browser_windows, 'browser window')}: ${titles}. If you ARE in a call, use "Record this meeting" and ${SEND_US}`,
  };
}
