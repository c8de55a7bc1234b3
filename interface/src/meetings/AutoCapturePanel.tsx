// The home page's auto-capture panel: the running capture with its "Stop & save", or the toggles, the
// "Record this meeting" button and the detector's health.
import { useEffect, useState } from 'react';
import { ProgressBar } from '../uploads/parts';
import { Icon } from '../kit/ui';
import type { MeetingCapture } from './capture';
import { describeDetector, type DetectorStatus, type Health } from './detector';
import { captureStatusLine } from './format';
import { detectorStatus, meetingCapture } from './index';
import {
  autoCaptureOn,
  autoCaptureVideoOn,
  setAutoCapture,
  setAutoCaptureVideo,
} from './settings';

const HEALTH_DOT: Record<Health, string> = { warn: 'bg-danger', good: 'bg-success', idle: 'bg-text-muted' };
const HEALTH_TEXT: Record<Health, string> = { warn: 'text-danger', good: 'text-success', idle: 'text-text-muted' };

function useObserved<T>(subscribe: (fn: (value: T) => void) => () => void, initial: T): T {
  const [value, setValue] = useState(initial);
  useEffect(() => subscribe(setValue), [subscribe]);
  return value;
}

/** Redraws once a second while `on`, for the clock of a recording and the age of the last tick. */
function useSecondTicks(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [on]);
  return on ? now : Date.now();
}

export function AutoCapturePanel() {
  const capture = useObserved<MeetingCapture | null>(meetingCapture.subscribe, meetingCapture.current());
  const status = useObserved<DetectorStatus>(detectorStatus.subscribe, detectorStatus.get());
  const [autoOn, setAutoOn] = useState(autoCaptureOn);
  const [videoOn, setVideoOn] = useState(autoCaptureVideoOn);
  const [starting, setStarting] = useState(false);
  const now = useSecondTicks(capture !== null || status.running);

  if (capture) return <RunningCapture capture={capture} now={now} />;

  const detector = describeDetector(status, autoOn, now);
  const flipAuto = () => {
    setAutoCapture(!autoOn);
    setAutoOn(!autoOn);
  };
  const recordNow = () => {
    setStarting(true);
    void meetingCapture.startManualCapture().finally(() => setStarting(false));
  };

  return (
    <section data-panel="auto-capture" className="flex flex-col gap-2.5 rounded-2xl border border-border bg-bg-surface p-3.5">
      <div className="flex items-center gap-2">
        <button
          type="button"
          role="switch"
          aria-checked={autoOn}
          onClick={flipAuto}
          title={
            autoOn
              ? 'Auto-capture is ON. Click to turn off — Tallowick will stop recording your meetings automatically.'
              : 'Auto-capture is OFF. Click to turn on — Tallowick will record any Zoom, Meet, or Teams meeting you start.'
          }
          className={`flex h-8 items-center gap-2 rounded-full pr-3 pl-1 text-xs font-semibold transition-colors ${
            autoOn ? 'bg-primary-soft text-primary' : 'bg-bg-muted text-text-secondary'
          }`}
        >
          <span
            className={`relative h-6 w-10 rounded-full transition-colors ${autoOn ? 'bg-primary' : 'bg-border'}`}
            aria-hidden="true"
          >
            <span
              className={`absolute top-1 size-4 rounded-full bg-white shadow transition-all ${autoOn ? 'left-5' : 'left-1'}`}
            />
          </span>
          Auto-capture: {autoOn ? 'ON' : 'OFF'}
        </button>
        <span className="flex-1" />
        <button
          type="button"
          onClick={recordNow}
          disabled={starting}
          title="Start recording the meeting you're in right now — same recording auto-capture would make, including the AI summary."
          className="flex h-8 items-center gap-1.5 rounded-full border border-border bg-bg px-3 text-xs font-semibold text-text transition-colors hover:bg-bg-muted disabled:opacity-60"
        >
          <Icon name="radio_button_checked" size={16} className="text-primary" />
          {starting ? 'Starting…' : 'Record this meeting'}
        </button>
      </div>

      <div className="flex items-start gap-2 px-1">
        <span className={`mt-1.5 size-2 shrink-0 rounded-full ${HEALTH_DOT[detector.health]}`} aria-hidden="true" />
        <div className="min-w-0">
          <p data-detector-label className={`text-[13px] font-semibold ${HEALTH_TEXT[detector.health]}`}>
            {detector.label}
          </p>
          {detector.hint && <p className="mt-0.5 text-xs leading-relaxed text-text-muted">{detector.hint}</p>}
        </div>
      </div>

      {autoOn && (
        <label
          className="flex items-center gap-2 px-1 text-xs text-text-secondary"
          title="Records your WHOLE screen alongside the audio, muxed into one video. Roughly 300–600 MB per hour of upload/storage. On by default — uncheck to record audio only."
        >
          <input
            type="checkbox"
            checked={videoOn}
            onChange={(event) => {
              setAutoCaptureVideo(event.target.checked);
              setVideoOn(event.target.checked);
            }}
            className="size-3.5 accent-[var(--primary)]"
          />
          Also record video (720p · whole screen · ~300–600 MB/hr)
        </label>
      )}
    </section>
  );
}

function RunningCapture({ capture, now }: { capture: MeetingCapture; now: number }) {
  return (
    <section
      data-panel="auto-capture"
      data-capture-phase={capture.phase}
      className="flex items-center gap-3 rounded-2xl border border-primary/30 bg-primary-soft p-3.5"
    >
      <span className="relative flex size-3 shrink-0" aria-hidden="true">
        <span className="absolute inline-flex size-full animate-ping rounded-full bg-primary opacity-60" />
        <span className="relative inline-flex size-3 rounded-full bg-primary" />
      </span>
      <div className="min-w-0 flex-1">
        <p data-capture-status className="text-xs font-semibold text-primary">
          {captureStatusLine(capture, now)}
        </p>
        <p className="truncate font-display text-sm font-bold tracking-tight text-text">{capture.title}</p>
        {capture.phase === 'uploading' && (
          <div className="mt-1.5">
            <ProgressBar percent={capture.uploadPercent ?? 0} label />
          </div>
        )}
      </div>
      {capture.phase === 'recording' && (
        <button
          type="button"
          onClick={() => void meetingCapture.stopAutoCapture('user-stop')}
          className="flex h-8 shrink-0 items-center gap-1.5 rounded-full bg-primary px-3 text-xs font-semibold text-white transition hover:brightness-110"
        >
          <Icon name="stop" size={16} />
          Stop &amp; save
        </button>
      )}
    </section>
  );
}
