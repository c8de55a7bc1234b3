// The recorder page, in mode "voice" (the microphone) or "system" (what the computer plays): start, the
// 100 ms status poll, pause, stop, and the upload of the stopped file. The rules are in recorder.ts; this draws
// them, and the poll's level bars (into a canvas), clock and badge straight into their elements.
import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { useNativeApi } from '../lib/native';
import { openExternal } from '../kit/openExternal';
import { useController } from '../kit/useController';
import { forDesktop, onLinuxDesktop } from '../kit/desktop';
import { Icon, PageHeader, ScrollArea } from '../kit/ui';
import { failedUploads } from '../uploads/failedUploads';
import { DoneView, ErrorText, KeptUpload, ProgressBar, Working } from '../uploads/parts';
import {
  BAR_MAX_PX,
  barHeight,
  createAudioRecorder,
  elapsedText,
  LEVELS_ROW_PX,
  levelBars,
  idleHint,
  MODES,
  type AudioRecorder,
  type LevelBar,
  type LiveMeter,
  type RecorderMode,
} from './recorder';

// The Linux desktop has no pane of microphone permissions: the warning sends nobody to one there.
export const MICROPHONE_PANE = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone';

export function RecorderPage({ mode, onBack }: { mode: RecorderMode; onBack: () => void }) {
  const native = useNativeApi();
  const info = MODES[mode];
  const [s, recorder] = useController(() =>
    createAudioRecorder(mode, { invoke: native.invoke, openChannel: native.openChannel, failedUploads }),
  );

  let body;
  if (s.uploaded) {
    body = (
      <DoneView
        heading="Recording uploaded!"
        lines={[`${elapsedText(s.recorded)} recorded`, 'AI is transcribing and generating notes...']}
        onDone={onBack}
      />
    );
  } else if (!s.recording && !s.uploading) {
    body = (
      <div data-view="idle" className="flex flex-1 flex-col items-center justify-center gap-4 px-6 py-10 text-center">
        <span className="flex size-24 items-center justify-center rounded-full bg-primary-soft text-primary">
          <Icon name={info.icon} size={48} />
        </span>
        <div>
          <p className="font-display text-base font-bold tracking-tight">{idleHint(mode)}</p>
          <p className="mt-1 text-sm text-text-muted">{info.subHint}</p>
        </div>
        {s.failedId ? (
          <KeptUpload recordingId={s.failedId} onUploaded={recorder.uploadedAgain} />
        ) : (
          <ErrorText text={s.error} />
        )}
        <button
          type="button"
          aria-label="Start recording"
          onClick={() => void recorder.startRecording()}
          className="mt-2 flex size-20 items-center justify-center rounded-full bg-primary text-white shadow-[0_8px_24px_-8px_var(--primary)] transition hover:brightness-110 active:scale-95"
        >
          <Icon name={info.icon} size={36} />
        </button>
        <p className="text-xs font-medium text-text-muted">Click to start recording</p>
      </div>
    );
  } else if (s.uploading) {
    body = (
      <Working text="Uploading...">
        <ProgressBar percent={s.progress} label />
      </Working>
    );
  } else {
    body = (
      <RecordingView recorder={recorder} paused={s.paused}>
        <ErrorText text={s.error} />
        <div className="flex items-center gap-4">
          {info.pause && (
            <button
              type="button"
              aria-label={s.paused ? 'Resume recording' : 'Pause recording'}
              onClick={() => void recorder.togglePause()}
              className="flex size-14 items-center justify-center rounded-full border border-border bg-bg-surface text-text transition-colors hover:bg-bg-muted"
            >
              <Icon name={s.paused ? 'play_arrow' : 'pause'} size={28} />
            </button>
          )}
          <button
            type="button"
            aria-label="Stop recording"
            // The start button is gone: the keyboard goes on from here.
            autoFocus
            onClick={() => void recorder.stopRecording()}
            className="flex size-20 items-center justify-center rounded-full bg-primary text-white shadow-[0_8px_24px_-8px_var(--primary)] transition hover:brightness-110 active:scale-95"
          >
            <Icon name="stop" size={36} />
          </button>
        </div>
      </RecordingView>
    );
  }

  return (
    <section data-page={mode === 'voice' ? 'record-audio-direct' : 'record-system-audio'} className="flex min-h-0 flex-1 flex-col">
      <PageHeader title={s.uploaded ? 'Audio Recording' : info.title} onBack={onBack} backDisabled={s.recording} />
      <ScrollArea className="flex flex-col">{body}</ScrollArea>
      {s.warningShown && (
        <MutedWarning
          onSettings={() => {
            openExternal(native, MICROPHONE_PANE).catch(() => {});
            recorder.closeWarning();
          }}
          onContinue={recorder.closeWarning}
          onCancel={() => {
            recorder.closeWarning();
            void recorder.stopRecording();
          }}
        />
      )}
    </section>
  );
}

// The level bars, drawn into one canvas of the row's size at the display's pixel density: a poll that moves
// them repaints that element alone instead of changing forty. The colours are the theme's.
function drawLevels(canvas: HTMLCanvasElement, bars: LevelBar[]) {
  const dpr = window.devicePixelRatio || 1;
  const width = Math.round(LEVELS_ROW_PX * dpr);
  const height = Math.round(BAR_MAX_PX * dpr);
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) return;
  const style = getComputedStyle(canvas);
  const colours = { primary: style.getPropertyValue('--primary').trim(), grey: style.getPropertyValue('--text-muted').trim() };
  context.setTransform(dpr, 0, 0, dpr, 0, 0);
  context.clearRect(0, 0, LEVELS_ROW_PX, BAR_MAX_PX);
  for (const bar of bars) {
    context.globalAlpha = bar.alpha;
    context.fillStyle = colours[bar.colour];
    context.beginPath();
    context.roundRect(bar.x, bar.y, bar.width, bar.height, bar.width / 2);
    context.fill();
  }
}

// The recording view. What each poll changes (the badge's dimming, the clock, the level bars) is drawn into
// the elements themselves, each only when what it shows changed: a poll redraws no component.
function RecordingView({ recorder, paused, children }: { recorder: AudioRecorder; paused: boolean; children: ReactNode }) {
  const badge = useRef<HTMLSpanElement>(null);
  const clock = useRef<HTMLParagraphElement>(null);
  const bars = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    let drawn: { dim?: boolean; clock?: string; paused?: boolean; heights: number[] } = { heights: [] };
    const draw = (m: LiveMeter) => {
      // The bars first: reading the theme's colours finds the page's style still as the last frame left it.
      const heights = m.levels.map(barHeight);
      if (bars.current && (m.paused !== drawn.paused || heights.some((h, i) => h !== drawn.heights[i])))
        drawLevels(bars.current, levelBars(m.levels, m.paused));
      if (m.dim !== drawn.dim && badge.current) badge.current.style.opacity = m.dim ? '0.5' : '';
      const text = elapsedText(m.elapsed);
      if (text !== drawn.clock && clock.current) clock.current.textContent = text;
      drawn = { dim: m.dim, clock: text, paused: m.paused, heights };
    };
    draw(recorder.live());
    // A change of theme draws the bars in its colours.
    const scheme = window.matchMedia?.('(prefers-color-scheme: dark)');
    const redraw = () => bars.current && drawLevels(bars.current, levelBars(recorder.live().levels, recorder.live().paused));
    scheme?.addEventListener?.('change', redraw);
    const unsubscribe = recorder.subscribeLive(() => draw(recorder.live()));
    return () => {
      unsubscribe();
      scheme?.removeEventListener?.('change', redraw);
    };
  }, [recorder]);

  return (
    <div data-view="recording" className="flex flex-1 flex-col items-center justify-center gap-5 px-6 py-10 text-center">
      <span
        ref={badge}
        className={`flex size-16 items-center justify-center rounded-full ${
          paused ? 'bg-bg-muted text-text-muted' : 'bg-primary-soft text-primary'
        }`}
      >
        <Icon name={paused ? 'pause' : 'radio_button_checked'} size={32} />
      </span>
      <div>
        <p ref={clock} data-elapsed className="font-display text-5xl font-extrabold tracking-tight tabular-nums" />
        <p className="mt-1 text-sm font-medium text-text-muted">{paused ? 'Paused' : 'Recording...'}</p>
      </div>
      <canvas ref={bars} data-levels className="block" style={{ width: LEVELS_ROW_PX, height: BAR_MAX_PX }} aria-hidden="true" />
      {children}
    </div>
  );
}

function MutedWarning({ onSettings, onContinue, onCancel }: { onSettings: () => void; onContinue: () => void; onCancel: () => void }) {
  const button = 'h-10 w-full rounded-xl px-4 text-sm font-semibold transition';
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-6">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="muted-warning-heading"
        // Esc closes it as "Continue recording anyway" does: the recording goes on.
        onKeyDown={(e) => {
          if (e.key === 'Escape') onContinue();
        }}
        className="w-full max-w-sm rounded-3xl border border-border bg-bg p-6 text-center shadow-[0_12px_40px_-8px_rgb(0_0_0/0.35)]"
      >
        <span className="mx-auto flex size-14 items-center justify-center rounded-full bg-warning/15 text-warning">
          <Icon name="mic_off" size={30} />
        </span>
        <h2 id="muted-warning-heading" className="mt-4 font-display text-lg font-bold tracking-tight">
          Your microphone seems muted
        </h2>
        <p className="mt-2 text-sm leading-relaxed text-text-secondary">
          {forDesktop(
            "Tallowick hasn't detected any audio from your mic in the last few seconds. This usually means your mic is muted, your input device is wrong, or macOS hasn't granted Tallowick permission to use the microphone.",
            "Tallowick hasn't detected any audio from your mic in the last few seconds. This usually means your mic is muted or another input device is chosen in your sound settings.",
          )}
        </p>
        <div className="mt-5 flex flex-col gap-2">
          {!onLinuxDesktop() && (
            <button type="button" onClick={onSettings} className={`${button} bg-primary text-white hover:brightness-110`}>
              Open System Settings
            </button>
          )}
          <button type="button" autoFocus onClick={onContinue} className={`${button} border border-border hover:bg-bg-muted`}>
            Continue recording anyway
          </button>
          <button type="button" onClick={onCancel} className={`${button} text-danger hover:bg-bg-muted`}>
            Cancel recording
          </button>
        </div>
      </div>
    </div>
  );
}
