// The recorder page, in mode "voice" (the microphone) or "system" (what the computer plays): start, the
// 100 ms status poll, pause, stop, and the upload of the stopped file. The rules are in recorder.ts; this draws
// them, and the poll's level bars, clock and badge straight into their elements.
import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { useNativeApi } from '../lib/native';
import { openExternal } from '../kit/openExternal';
import { useController } from '../kit/useController';
import { Icon, PageHeader, ScrollArea } from '../kit/ui';
import { failedUploads } from './failedUploads';
import { DoneView, ErrorText, KeptUpload, ProgressBar, Working } from './parts';
import {
  BAR_GAP_PX,
  BAR_MAX_PX,
  BAR_WIDTH_PX,
  barShape,
  barHeight,
  barLook,
  createAudioRecorder,
  elapsedText,
  HISTORY_LENGTH,
  MODES,
  type AudioRecorder,
  type LiveMeter,
  type RecorderMode,
} from './recorder';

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
          <p className="font-display text-base font-bold tracking-tight">{info.hint}</p>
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

const BARS = Array.from({ length: HISTORY_LENGTH }, (_, i) => i);

// The recording view. What each poll changes (the badge's dimming, the clock, the bars' heights) is written
// into the elements themselves, each only when what it shows changed: a poll redraws no component.
function RecordingView({ recorder, paused, children }: { recorder: AudioRecorder; paused: boolean; children: ReactNode }) {
  const badge = useRef<HTMLSpanElement>(null);
  const clock = useRef<HTMLParagraphElement>(null);
  const bars = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    let drawn: { dim?: boolean; clock?: string; levels: number[] } = { levels: [] };
    const draw = (m: LiveMeter) => {
      if (m.dim !== drawn.dim && badge.current) badge.current.style.opacity = m.dim ? '0.5' : '';
      const text = elapsedText(m.elapsed);
      if (text !== drawn.clock && clock.current) clock.current.textContent = text;
      const elements = bars.current?.children;
      if (elements)
        m.levels.forEach((level, i) => {
          if (barHeight(level) !== barHeight(drawn.levels[i] ?? NaN)) Object.assign((elements[i] as HTMLElement).style, barShape(level));
        });
      drawn = { dim: m.dim, clock: text, levels: m.levels };
    };
    draw(recorder.live());
    return recorder.subscribeLive(() => draw(recorder.live()));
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
      <div ref={bars} data-levels className="flex h-14 items-center" style={{ gap: BAR_GAP_PX }} aria-hidden="true">
        {BARS.map((i) => {
          const look = barLook(i, paused);
          return (
            <span
              key={i}
              className={`rounded-full ${look.colour === 'grey' ? 'bg-text-muted/40' : 'bg-primary'}`}
              style={{ width: BAR_WIDTH_PX, height: BAR_MAX_PX, opacity: look.opacity }}
            />
          );
        })}
      </div>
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
        className="w-full max-w-sm rounded-3xl border border-border bg-bg p-6 text-center shadow-[0_12px_40px_-8px_rgb(0_0_0/0.35)]"
      >
        <span className="mx-auto flex size-14 items-center justify-center rounded-full bg-warning/15 text-warning">
          <Icon name="mic_off" size={30} />
        </span>
        <h2 id="muted-warning-heading" className="mt-4 font-display text-lg font-bold tracking-tight">
          Your microphone seems muted
        </h2>
        <p className="mt-2 text-sm leading-relaxed text-text-secondary">
          Tallowick hasn't detected any audio from your mic in the last few seconds. This usually means your mic is
          muted, your input device is wrong, or macOS hasn't granted Tallowick permission to use the microphone.
        </p>
        <div className="mt-5 flex flex-col gap-2">
          <button type="button" onClick={onSettings} className={`${button} bg-primary text-white hover:brightness-110`}>
            Open System Settings
          </button>
          <button type="button" onClick={onContinue} className={`${button} border border-border hover:bg-bg-muted`}>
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
