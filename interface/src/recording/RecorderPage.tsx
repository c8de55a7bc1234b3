// The recorder page, in mode "voice" (the microphone) or "system" (what the computer plays): start, the
// 100 ms status poll, pause, stop, and the upload of the stopped file.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNativeApi } from '../lib/native';
import { openExternal } from '../kit/openExternal';
import { failureText } from '../kit/errors';
import { Icon, PageHeader, ScrollArea } from '../kit/ui';
import { failedUploads } from './failedUploads';
import { DoneView, ErrorText, KeptUpload, ProgressBar, Working } from './parts';
import {
  applyStatus,
  BAR_GAP_PX,
  BAR_WIDTH_PX,
  barHeight,
  barLook,
  elapsedText,
  freshMeter,
  MODES,
  POLL_MS,
  uploadDuration,
  type Meter,
  type RecorderMode,
  type RecorderStatus,
} from './recorder';
import { nativeUploadFailure, uploadFailureText } from './failures';
import { createRecording, localDateTime, nativeUpload, presign, startProcessing, stepPercent } from './road';

export const MICROPHONE_PANE = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone';
const WAV = 'audio/wav';

export function RecorderPage({ mode, onBack }: { mode: RecorderMode; onBack: () => void }) {
  const native = useNativeApi();
  const info = MODES[mode];
  const [meter, setMeter] = useState<Meter>(freshMeter);
  const [uploading, setUploading] = useState(false);
  const [progress, setProgress] = useState(0);
  const [uploaded, setUploaded] = useState(false);
  const [error, setError] = useState('');
  // The entry of an upload that failed after the service made it: the file is kept and can be sent again.
  const [failedId, setFailedId] = useState<string | null>(null);
  // Answers of a poll that has ended (by a stop, a stopped recorder or the page going) are dropped.
  const pollRun = useRef(0);

  useEffect(() => {
    if (!meter.recording) return;
    const run = ++pollRun.current;
    const timer = setInterval(() => {
      native.invoke<RecorderStatus>(info.status).then(
        (status) => {
          if (pollRun.current !== run) return;
          // The time of arrival, not of the render that applies it.
          const now = Date.now();
          setMeter((m) => applyStatus(m, status, mode, now));
        },
        () => {},
      );
    }, POLL_MS);
    return () => {
      clearInterval(timer);
      pollRun.current++;
    };
  }, [meter.recording, native, info.status, mode]);

  const upload = useCallback(
    async (filePath: string, seconds: number) => {
      setUploading(true);
      setProgress(10);
      let id: string | null = null;
      const title = `Audio Recording ${localDateTime()}`;
      try {
        id = await createRecording({ title, durationSeconds: uploadDuration(seconds), type: 'memo' });
        setProgress(20);
        const uploadUrl = await presign(id, WAV);
        setProgress(30);
        await nativeUpload(native, { filePath, uploadUrl, contentType: WAV }, (share) =>
          setProgress(stepPercent(30, 85, share)),
        ).catch((e: unknown) => {
          throw nativeUploadFailure(e);
        });
        setProgress(85);
        await startProcessing(id);
        setProgress(100);
        setUploaded(true);
      } catch (e) {
        setError(uploadFailureText(e));
        if (id !== null) {
          failedUploads.add({ recordingId: id, title, filePath, contentType: WAV, deleteAfter: false, error: uploadFailureText(e) });
          setFailedId(id);
        }
      } finally {
        setUploading(false);
      }
    },
    [native],
  );

  // A recording that stopped by itself (its file could not be written) is over: the page says why and sends
  // nothing; the native stop finishes it and answers the same failure.
  useEffect(() => {
    if (!meter.failure) return;
    setError(meter.failure);
    native.invoke(info.stop).catch(() => {});
  }, [meter.failure, native, info.stop]);

  const start = async () => {
    setError('');
    setFailedId(null);
    setMeter((m) => ({ ...m, startedAt: Date.now(), peak: 0, warningShown: false, warningDismissed: false, failure: null }));
    try {
      await native.invoke<string>(info.start);
      setMeter((m) => ({ ...m, recording: true, paused: false, elapsed: 0 }));
    } catch (e) {
      setError(failureText(e));
      setMeter((m) => ({ ...m, startedAt: null }));
    }
  };

  // Each press is a new action: an error of the one before does not stay on screen.
  const stop = async () => {
    setError('');
    try {
      const status = await native.invoke<RecorderStatus>(info.stop);
      pollRun.current++;
      setMeter((m) => ({ ...m, recording: false, paused: false, elapsed: status.duration_seconds }));
      if (status.file_path) void upload(status.file_path, status.duration_seconds);
    } catch (e) {
      setError(failureText(e));
      // Refused because nothing records any more (it stopped by itself): the page leaves the recording view
      // with the refusal shown, and the file stays where it is.
      try {
        const now = await native.invoke<RecorderStatus>(info.status);
        if (now.is_recording) return;
        pollRun.current++;
        if (now.error) setError(now.error);
        setMeter((m) => ({ ...m, recording: false, paused: false }));
      } catch {
        // the refusal stays shown on the recording view
      }
    }
  };

  const togglePause = async () => {
    setError('');
    try {
      const paused = await native.invoke<boolean>('toggle_pause_recording');
      setMeter((m) => ({ ...m, paused }));
    } catch (e) {
      setError(failureText(e));
    }
  };

  const closeWarning = () => setMeter((m) => ({ ...m, warningShown: false, warningDismissed: true }));

  let body;
  if (uploaded) {
    body = (
      <DoneView
        heading="Recording uploaded!"
        lines={[`${elapsedText(meter.elapsed)} recorded`, 'AI is transcribing and generating notes...']}
        onDone={onBack}
      />
    );
  } else if (!meter.recording && !uploading) {
    body = (
      <div data-view="idle" className="flex flex-1 flex-col items-center justify-center gap-4 px-6 py-10 text-center">
        <span className="flex size-24 items-center justify-center rounded-full bg-primary-soft text-primary">
          <Icon name={info.icon} size={48} />
        </span>
        <div>
          <p className="font-display text-base font-bold tracking-tight">{info.hint}</p>
          <p className="mt-1 text-sm text-text-muted">{info.subHint}</p>
        </div>
        {failedId ? <KeptUpload recordingId={failedId} onUploaded={() => setUploaded(true)} /> : <ErrorText text={error} />}
        <button
          type="button"
          aria-label="Start recording"
          onClick={() => void start()}
          className="mt-2 flex size-20 items-center justify-center rounded-full bg-primary text-white shadow-[0_8px_24px_-8px_var(--primary)] transition hover:brightness-110 active:scale-95"
        >
          <Icon name={info.icon} size={36} />
        </button>
        <p className="text-xs font-medium text-text-muted">Click to start recording</p>
      </div>
    );
  } else if (uploading) {
    body = (
      <Working text="Uploading...">
        <ProgressBar percent={progress} label />
      </Working>
    );
  } else {
    // The badge pulses with the polls' redraws, half a second bright and half a second dim: a running CSS
    // animation would have the page draw every frame for as long as the recording lasts.
    const dim = !meter.paused && Math.floor(Date.now() / 500) % 2 === 1;
    body = (
      <div data-view="recording" className="flex flex-1 flex-col items-center justify-center gap-5 px-6 py-10 text-center">
        <span
          className={`flex size-16 items-center justify-center rounded-full ${
            meter.paused ? 'bg-bg-muted text-text-muted' : 'bg-primary-soft text-primary'
          } ${dim ? 'opacity-50' : ''}`}
        >
          <Icon name={meter.paused ? 'pause' : 'radio_button_checked'} size={32} />
        </span>
        <div>
          <p data-elapsed className="font-display text-5xl font-extrabold tracking-tight tabular-nums">
            {elapsedText(meter.elapsed)}
          </p>
          <p className="mt-1 text-sm font-medium text-text-muted">{meter.paused ? 'Paused' : 'Recording...'}</p>
        </div>
        <LevelBars levels={meter.levels} paused={meter.paused} />
        <ErrorText text={error} />
        <div className="flex items-center gap-4">
          {info.pause && (
            <button
              type="button"
              aria-label={meter.paused ? 'Resume recording' : 'Pause recording'}
              onClick={() => void togglePause()}
              className="flex size-14 items-center justify-center rounded-full border border-border bg-bg-surface text-text transition-colors hover:bg-bg-muted"
            >
              <Icon name={meter.paused ? 'play_arrow' : 'pause'} size={28} />
            </button>
          )}
          <button
            type="button"
            aria-label="Stop recording"
            onClick={() => void stop()}
            className="flex size-20 items-center justify-center rounded-full bg-primary text-white shadow-[0_8px_24px_-8px_var(--primary)] transition hover:brightness-110 active:scale-95"
          >
            <Icon name="stop" size={36} />
          </button>
        </div>
      </div>
    );
  }

  return (
    <section data-page={mode === 'voice' ? 'record-audio-direct' : 'record-system-audio'} className="flex min-h-0 flex-1 flex-col">
      <PageHeader title={uploaded ? 'Audio Recording' : info.title} onBack={onBack} backDisabled={meter.recording} />
      <ScrollArea className="flex flex-col">{body}</ScrollArea>
      {meter.warningShown && (
        <MutedWarning
          onSettings={() => {
            openExternal(native, MICROPHONE_PANE).catch(() => {});
            closeWarning();
          }}
          onContinue={closeWarning}
          onCancel={() => {
            closeWarning();
            void stop();
          }}
        />
      )}
    </section>
  );
}

export function LevelBars({ levels, paused }: { levels: number[]; paused: boolean }) {
  return (
    <div data-levels className="flex h-14 items-center" style={{ gap: BAR_GAP_PX }} aria-hidden="true">
      {levels.map((level, i) => {
        const look = barLook(i, paused);
        return (
          <span
            key={i}
            className={`rounded-full ${look.colour === 'grey' ? 'bg-text-muted/40' : 'bg-primary'}`}
            style={{ width: BAR_WIDTH_PX, height: barHeight(level), opacity: look.opacity }}
          />
        );
      })}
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
