import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMeetingCapture, type CaptureDeps } from './capture';
import { createDetectorStatus, describeDetector, testCaptureMessage, type DetectorStatus } from './detector';
import type { MeetingScan } from './types';
import { runDetectorWiring, type WiringDeps } from './wiring';

const scan = (change: Partial<MeetingScan> = {}): MeetingScan => ({
  matched: null,
  browser_windows: 2,
  titled_windows: 5,
  sample_titles: ['Inbox - Google Chrome', 'Docs - Google Chrome'],
  ...change,
});
const NOW = 1_000_000;
const running = (s: MeetingScan | null, age = 1000): DetectorStatus => ({
  running: true,
  stoppedReason: null,
  lastScan: s,
  lastScanAt: s ? NOW - age : null,
});

describe('the detector label', () => {
  it.each<[string, DetectorStatus, boolean, string, string]>([
    ['auto-capture off', running(scan()), false, 'Not watching for meetings', 'idle'],
    ['auto-join off', { running: false, stoppedReason: 'account-auto-join-off', lastScan: null, lastScanAt: null }, true, 'Auto-join is off for your account', 'warn'],
    ['signed out', { running: false, stoppedReason: 'signed-out', lastScan: null, lastScanAt: null }, true, 'Starting…', 'idle'],
    ['no tick yet', running(null), true, 'Starting…', 'idle'],
    ['a tick 15 s ago', running(scan(), 15_000), true, 'Watching for meetings — 2 browser windows', 'good'],
    ['a tick 16 s ago', running(scan(), 16_000), true, 'Detector stopped responding', 'warn'],
    ['a stale match', running(scan({ matched: { platform: 'zoom', title: 'Z', meeting_url: null } }), 16_000), true, 'Detector stopped responding', 'warn'],
    ['a match', running(scan({ matched: { platform: 'zoom', title: 'Zoom Meeting', meeting_url: null } })), true, 'Meeting detected — Zoom Meeting', 'good'],
    ['no titled windows', running(scan({ titled_windows: 0, browser_windows: 0 })), true, "Can't see your windows", 'warn'],
    ['no browser', running(scan({ browser_windows: 0 })), true, 'No browser or meeting app open', 'idle'],
    ['one browser window', running(scan({ browser_windows: 1 })), true, 'Watching for meetings — 1 browser window', 'good'],
  ])('%s', (_, status, on, label, health) => {
    expect(describeDetector(status, on, NOW)).toMatchObject({ label, health });
  });

  it('ticks every 3 s keep it current; 16 s without one shows "Detector stopped responding"', () => {
    const status = createDetectorStatus();
    const labels: string[] = [];
    status.setRunning(true);
    let t = NOW;
    for (let i = 0; i < 5; i++, t += 3000) {
      status.tick(scan(), t);
      labels.push(describeDetector(status.get(), true, t + 2999).label);
    }
    labels.push(describeDetector(status.get(), true, t - 3000 + 16_000).label);
    expect(new Set(labels.slice(0, 5))).toEqual(new Set(['Watching for meetings — 2 browser windows']));
    expect(labels[5]).toBe('Detector stopped responding');
    // Stopping forgets the scan.
    status.setRunning(false, null);
    expect(status.get()).toEqual({ running: false, stoppedReason: null, lastScan: null, lastScanAt: null });
  });
});

describe('the "Test capture" message', () => {
  const long = `https://zoom.us/j/${'1'.repeat(80)}`;
  it.each<[string, Parameters<typeof testCaptureMessage>[0], string, string]>([
    ['a match with a link', { scan: scan({ matched: { platform: 'zoom', title: 'Standup', meeting_url: long } }) }, 'found', `Detector sees a zoom meeting: "Standup" — ${long.slice(0, 60)}`],
    ['a match without a link', { scan: scan({ matched: { platform: 'teams', title: 'T', meeting_url: null } }) }, 'found', 'Detector sees a teams meeting: "T" (no URL)'],
    ['no answer', { scan: null }, 'error', 'The detector cannot see any windows on this machine, so meetings will not start on their own. Use "Record this meeting" to capture, and send us this message.'],
    ['no browser', { scan: scan({ browser_windows: 0, titled_windows: 4 }) }, 'none', 'No browser window found (4 windows visible). Open your meeting in a browser or the Zoom/Teams app and try again.'],
    ['one browser window without titles', { scan: scan({ browser_windows: 1, sample_titles: [] }) }, 'none', 'No meeting matched in 1 browser window: no titles readable. If you ARE in a call, use "Record this meeting" and send us this message.'],
    ['browser windows', { scan: scan() }, 'none', 'No meeting matched in 2 browser windows: Inbox - Google Chrome · Docs - Google Chrome. If you ARE in a call, use "Record this meeting" and send us this message.'],
    ['a rejection', { error: 'boom' }, 'error', 'Test failed: boom'],
  ])('%s', (_, outcome, kind, message) => {
    expect(testCaptureMessage(outcome)).toEqual({ kind, message });
  });
});

describe('the detector wiring', () => {
  let deps: WiringDeps;
  let handlers: Map<string, (m: { payload: unknown }) => void>;
  let unlistened: string[];
  let invoked: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    handlers = new Map();
    unlistened = [];
    invoked = [];
    const invoke = vi.fn(async (cmd: string) => {
      invoked.push(cmd);
      return cmd === 'start_system_audio_recording' ? '/d/a.wav' : null;
    });
    const captureDeps: CaptureDeps = {
      invoke: invoke as CaptureDeps['invoke'],
      api: { post: (async () => ({})) as never },
      notify: () => {},
      notifyWithActions: () => {},
      subscribeToActions: () => () => {},
      addSilenceWarningListener: () => {},
      autoCaptureOn: () => true,
      videoOn: () => true,
      recordingsChanged: () => {},
      now: () => Date.now(),
      log: () => {},
    };
    deps = {
      invoke: invoke as WiringDeps['invoke'],
      listen: (async (event: string, handler: (m: { payload: unknown }) => void) => {
        handlers.set(event, handler);
        return () => unlistened.push(event);
      }) as unknown as WiringDeps['listen'],
      api: { get: vi.fn(async () => ({})) as never, post: vi.fn(async () => ({})) as never },
      notify: () => {},
      now: () => Date.now(),
      capture: createMeetingCapture(captureDeps),
      status: createDetectorStatus(),
      log: vi.fn(),
    };
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    [null, 'signed-out'],
    [{ id: 'u', email: 'e', botAutoJoinEnabled: false }, 'account-auto-join-off'],
    [{ id: 'u', email: 'e' }, 'account-auto-join-off'],
  ])('never starts the detector for %j', async (user, reason) => {
    runDetectorWiring(user, deps)();
    await vi.advanceTimersByTimeAsync(0);
    expect(invoked).not.toContain('start_meeting_detection');
    expect(handlers.size).toBe(0);
    if (user === null) expect(deps.status.get().stoppedReason).toBe(reason);
  });

  it('listens, starts, records a detection with the video setting, and ends cleanly', async () => {
    const end = runDetectorWiring({ id: 'u', email: 'e', botAutoJoinEnabled: true }, deps);
    await vi.advanceTimersByTimeAsync(0);
    expect([...handlers.keys()].sort()).toEqual(['meeting-detected', 'meeting-detector-tick', 'meeting-ended']);
    expect(invoked).toEqual(['start_meeting_detection']);
    expect(deps.status.get().running).toBe(true);
    handlers.get('meeting-detector-tick')!({ payload: scan() });
    expect(deps.status.get().lastScan).toEqual(scan());
    handlers.get('meeting-detected')!({ payload: { platform: 'zoom', title: 'Z', meeting_url: null } });
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.capture.current()).toMatchObject({ phase: 'recording', videoRequested: true });
    end();
    expect(deps.status.get()).toMatchObject({ running: false, stoppedReason: null });
    expect(invoked.at(-1)).toBe('stop_meeting_detection');
    expect(unlistened.sort()).toEqual(['meeting-detected', 'meeting-detector-tick', 'meeting-ended']);
  });

  it('an end before the listeners are in place never starts the detector', async () => {
    const end = runDetectorWiring({ id: 'u', email: 'e', botAutoJoinEnabled: true }, deps);
    end();
    await vi.advanceTimersByTimeAsync(0);
    expect(invoked).toEqual(['stop_meeting_detection']);
    expect(unlistened).toHaveLength(3);
  });

  it('a failed start logs and leaves the detector not running', async () => {
    deps.invoke = vi.fn(async () => {
      throw 'denied';
    }) as WiringDeps['invoke'];
    runDetectorWiring({ id: 'u', email: 'e', botAutoJoinEnabled: true }, deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.log).toHaveBeenCalledWith('[meeting-detection] failed to initialize:', 'denied');
    expect(deps.status.get()).toMatchObject({ running: false, stoppedReason: null });
  });
});
