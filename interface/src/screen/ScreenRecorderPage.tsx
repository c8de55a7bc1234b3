// The screen recorder page: modes, the display and window pickers, the countdown overlay, the recording
// view with its thumbnail and timer, the upload and the uploaded view. The logic is in recorder.ts.
import { useEffect, useMemo, useSyncExternalStore, type ReactNode } from 'react';
import { api } from '../client/api';
import { useNativeApi } from '../lib/native';
import { failedUploads } from '../uploads/failedUploads';
import { DoneView, ErrorText, KeptUpload, ProgressBar, Working } from '../uploads/parts';
import { Icon, PageHeader, ScrollArea } from '../kit/ui';
import { createScreenRecorder, type RecorderState, type ScreenRecorder } from './recorder';
import { DisplayPicker, WindowPicker } from './pickers';
import { elapsedText, MODES, showClicksOnThisBuild } from './rules';

function useScreenRecorder(): [RecorderState, ScreenRecorder] {
  const native = useNativeApi();
  const recorder = useMemo(
    () =>
      createScreenRecorder({
        invoke: native.invoke,
        openChannel: native.openChannel,
        listen: native.listen,
        api,
        readFile: async (path) => (await native.loadFs()).readFile(path),
        log: (...args) => console.error(...args),
        failedUploads,
      }),
    [native],
  );
  useEffect(() => () => recorder.dispose(), [recorder]);
  const state = useSyncExternalStore(recorder.subscribe, recorder.state);
  return [state, recorder];
}

function MainButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="h-11 w-full max-w-72 rounded-xl bg-primary px-4 text-sm font-semibold text-white shadow-sm transition hover:brightness-110 active:brightness-95"
    >
      {children}
    </button>
  );
}

function IdleView({ state, recorder }: { state: RecorderState; recorder: ScreenRecorder }) {
  const chosen = MODES.find((m) => m.mode === state.mode)!;
  return (
    <div data-view="idle" className="mx-auto flex w-full max-w-md flex-col items-center gap-5 px-4 py-6">
      <p className="self-start text-sm font-semibold text-text-secondary">What do you want to record?</p>
      <div className="grid w-full grid-cols-3 gap-2">
        {MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            aria-pressed={m.mode === state.mode}
            onClick={() => recorder.setMode(m.mode)}
            className={`flex flex-col items-center gap-1.5 rounded-xl border px-2 py-3 text-xs font-semibold transition-colors ${
              m.mode === state.mode
                ? 'border-primary bg-primary-soft text-primary'
                : 'border-border bg-bg-surface text-text-secondary hover:bg-bg-muted'
            }`}
          >
            <Icon name={m.icon} size={22} />
            {m.label}
          </button>
        ))}
      </div>
      <div className="flex w-full flex-col gap-2 rounded-xl bg-bg-surface p-3 text-xs text-text-muted">
        {showClicksOnThisBuild() && (
          <label className="flex items-center gap-2 text-sm text-text">
            <input
              type="checkbox"
              checked={state.showClicks}
              onChange={(e) => recorder.setShowClicks(e.target.checked)}
              className="accent-primary"
            />
            Show mouse clicks
            <span className="text-xs text-text-muted">highlights clicks in the recording</span>
          </label>
        )}
        <p>
          Microphone audio is captured automatically. For computer audio, use <b>System Audio</b> mode instead.
        </p>
      </div>
      <MainButton onClick={() => void recorder.chooseTarget()}>{chosen.button}</MainButton>
      {state.failedId ? (
        <KeptUpload recordingId={state.failedId} onUploaded={recorder.uploadedAgain} />
      ) : (
        <ErrorText text={state.error} />
      )}
    </div>
  );
}

function RecordingView({ state, recorder }: { state: RecorderState; recorder: ScreenRecorder }) {
  return (
    <div data-view="recording" className="flex flex-1 flex-col items-center justify-center gap-4 px-6 py-8 text-center">
      {state.thumbnail ? (
        <div className="relative w-full max-w-80 overflow-hidden rounded-xl border-2 border-danger">
          <img src={state.thumbnail} alt="Recording preview" className="block w-full" />
          <span className="absolute top-2 left-2 flex items-center gap-1.5 rounded-md bg-black/75 px-2 py-0.5 text-[10px] font-bold tracking-wider text-white">
            <span className="size-2 animate-pulse rounded-full bg-danger" />
            REC
          </span>
        </div>
      ) : (
        <span className="flex size-20 animate-pulse items-center justify-center rounded-full bg-danger/15 text-danger">
          <Icon name="radio_button_checked" size={40} />
        </span>
      )}
      <p className="font-display text-5xl font-bold tracking-tight tabular-nums">{elapsedText(state.elapsed)}</p>
      <p className="text-sm font-semibold text-text-secondary">Recording screen...</p>
      <ErrorText text={state.error} />
      <button
        type="button"
        aria-label="Stop recording"
        // The countdown is gone: the keyboard goes on from here.
        autoFocus
        onClick={() => void recorder.stop()}
        className="flex size-16 items-center justify-center rounded-full bg-danger text-white shadow-md transition hover:brightness-110"
      >
        <Icon name="stop" size={32} />
      </button>
      <p className="text-xs text-text-muted">Click stop when done</p>
    </div>
  );
}

function UploadingView({ progress }: { progress: number }) {
  return (
    <Working view="uploading" text="Uploading recording...">
      <ProgressBar percent={progress} />
    </Working>
  );
}

function UploadedView({ elapsed, onDone }: { elapsed: number; onDone: () => void }) {
  return (
    <DoneView
      heading="Recording uploaded!"
      lines={[`${elapsedText(elapsed)} recorded`, 'AI is transcribing and generating notes...']}
      onDone={onDone}
    />
  );
}

function CountdownOverlay({ n, recorder }: { n: number; recorder: ScreenRecorder }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') recorder.cancelCountdown();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [recorder]);
  return (
    // One button over the window: a click, Enter or Space starts at once (it takes the focus, so that the key
    // that started the countdown does not reach the page behind it).
    <button
      type="button"
      data-view="countdown"
      autoFocus
      onClick={recorder.skipCountdown}
      className="fixed inset-0 z-50 flex cursor-pointer flex-col items-center justify-center gap-4 bg-[#0b0b0d]/92 text-white"
    >
      <span key={n} className={`countdown-pop font-display font-extrabold tabular-nums ${n > 0 ? 'text-9xl' : 'text-6xl'}`}>
        {n > 0 ? n : 'GO'}
      </span>
      <p className="text-lg font-semibold">Recording starts in…</p>
      <p className="text-sm text-white/60">Click to skip · Esc to cancel</p>
    </button>
  );
}

export function ScreenRecorderPage({ onBack }: { onBack: () => void }) {
  const [state, recorder] = useScreenRecorder();
  if (state.uploaded) {
    return (
      <section data-page="record-screen-direct" className="flex min-h-0 flex-1 flex-col">
        <PageHeader title="Screen Recording" onBack={onBack} />
        <UploadedView elapsed={state.elapsed} onDone={onBack} />
      </section>
    );
  }
  let body;
  if (state.recording) body = <RecordingView state={state} recorder={recorder} />;
  else if (state.uploading) body = <UploadingView progress={state.progress} />;
  else if (state.displays)
    body = (
      <DisplayPicker
        displays={state.displays}
        line="Choose which display to record from. You'll then drag a rectangle to pick the region."
        onPick={(d) => void recorder.pickDisplay(d)}
        onCancel={recorder.closePicker}
      />
    );
  else if (state.windows) body = <WindowPicker windows={state.windows} onPick={recorder.pickWindow} onCancel={recorder.closePicker} />;
  else body = <IdleView state={state} recorder={recorder} />;
  return (
    <section data-page="record-screen-direct" className="flex min-h-0 flex-1 flex-col">
      <PageHeader title="Record Screen" onBack={onBack} backDisabled={state.recording} />
      <ScrollArea className="flex flex-col">{body}</ScrollArea>
      {state.countdown !== null && <CountdownOverlay n={state.countdown} recorder={recorder} />}
    </section>
  );
}
