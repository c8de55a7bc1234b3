// The dictation onboarding: shown in place of the main window's pages when dictation needs set-up; it leads
// through the microphone and a test transcription of three seconds.
import { useState } from 'react';
import { useNativeApi } from '../lib/native';
import { failureText } from '../kit/errors';
import { forDesktop } from '../kit/desktop';
import { ModelAction } from './DictationBanner';
import { downloadPercent, MODEL_MISSING_TEXT, modelPlacesText } from './model';
import { hotkeyLabel } from './text';
import { useDictationStatus } from './useDictation';

export type OnboardingStep = 'intro' | 'microphone' | 'test';

/** The progress bar's fill: the step's index over 3. */
export const ONBOARDING_PROGRESS: Record<OnboardingStep, number> = { intro: 0, microphone: 1 / 3, test: 1 };
export const TEST_SECONDS = 3;

/** The heard text of a test: the result's text, or "(silence)" when it is empty. */
export function heardText(result: unknown): string {
  const text = (result as { text?: unknown } | null)?.text;
  return typeof text === 'string' && text !== '' ? text : '(silence)';
}

function Button({ children, onClick, disabled, primary = true }: { children: string; onClick: () => void; disabled?: boolean; primary?: boolean }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className={
        primary
          ? 'h-11 w-full rounded-xl bg-[#b7102a] px-4 text-sm font-semibold text-white shadow-sm transition hover:brightness-110 active:brightness-95 disabled:opacity-60'
          : 'h-10 w-full rounded-xl border border-border bg-bg px-4 text-sm font-medium text-text transition-colors hover:bg-bg-muted'
      }
    >
      {children}
    </button>
  );
}

export function DictationOnboarding({ onDone }: { onDone: () => void }) {
  const native = useNativeApi();
  const dictation = useDictationStatus();
  const hotkey = hotkeyLabel();
  const [step, setStep] = useState<OnboardingStep>('intro');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [heard, setHeard] = useState<string | null>(null);
  const [tested, setTested] = useState(false);

  const openMicrophone = async () => {
    setError(null);
    setBusy(true);
    try {
      await native.invoke('dictate_test_mic');
      setStep('test');
    } catch (e) {
      setError(`Microphone access failed: ${failureText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const runTest = async () => {
    setError(null);
    setHeard(null);
    setBusy(true);
    try {
      // Through the controller when there is one, so that the banner follows the same answer.
      const available = dictation
        ? await dictation.controller.checkModel()
        : (await native.invoke<{ available?: boolean }>('dictate_model_status'))?.available === true;
      if (!available) {
        setError(MODEL_MISSING_TEXT);
        return;
      }
      setHeard(heardText(await native.invoke('dictate_test_transcribe', { durationSecs: TEST_SECONDS })));
    } catch (e) {
      setError(`Test failed: ${failureText(e)}`);
    } finally {
      setBusy(false);
      setTested(true);
    }
  };

  // The speech model's download, offered here too while the model is missing, with its progress.
  const status = dictation?.status;
  // A missing model that has since arrived (downloaded, or put in place) is no longer an error.
  const shownError = error === MODEL_MISSING_TEXT && status?.model === 'available' ? null : error;
  let model = null;
  if (status && dictation) {
    const download = () => void dictation.controller.downloadModel();
    if (status.modelDownload) {
      const percent = downloadPercent(status.modelDownload);
      model = (
        <div data-onboarding="model">
          <p className="text-xs font-semibold text-text-secondary">
            Downloading speech model…{percent === null ? '' : ` ${percent}%`}
          </p>
          <ModelAction model={{ action: 'progress', percent }} onDownload={download} />
        </div>
      );
    } else if (status.modelError || (status.model === 'missing' && error === MODEL_MISSING_TEXT)) {
      model = (
        <div data-onboarding="model">
          {status.modelError && <p className="text-xs leading-relaxed text-danger">{status.modelError}</p>}
          <ModelAction model={{ action: status.modelError ? 'retry' : 'download', where: modelPlacesText() }} onDownload={download} />
        </div>
      );
    }
  }

  const card = {
    intro: {
      icon: '🎙',
      title: 'Dictate into any app',
      body: `Press ${hotkey} anywhere on your computer, speak, and the transcript pastes into whichever app you're using — Slack, Cursor, Notes, Chrome, anywhere. Audio is transcribed on-device. Nothing leaves your computer.`,
    },
    microphone: {
      icon: '🎤',
      title: forDesktop('Allow microphone access', 'Check your microphone'),
      body: forDesktop(
        'Tallowick needs microphone access to hear you. Your Mac will show a system prompt — click "OK" or "Allow".',
        'Tallowick needs your microphone to hear you. Check that it works before you dictate.',
      ),
    },
    test: {
      icon: '🧪',
      title: 'Test it',
      body:
        heard === null
          ? "Click below, speak for 3 seconds, then we'll show you what we heard. This validates the entire pipeline before you use it for real."
          : `Heard: "${heard}"`,
    },
  }[step];

  return (
    <section data-gate="onboarding" className="flex min-h-0 flex-1 flex-col overflow-y-auto px-6 py-6">
      <header className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h1 className="font-display text-xl font-extrabold tracking-tight">Voxwide</h1>
          <p className="mt-1 text-sm text-text-secondary">Press {hotkey} to dictate into any app</p>
        </div>
        <button
          type="button"
          aria-label="Close"
          onClick={onDone}
          className="inline-flex size-8 items-center justify-center rounded-full text-xl leading-none text-text-muted transition-colors hover:bg-bg-muted hover:text-text"
        >
          ×
        </button>
      </header>

      <div
        className="mt-6 h-1 overflow-hidden rounded-full bg-bg-muted"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(ONBOARDING_PROGRESS[step] * 100)}
      >
        <div
          className="h-full rounded-full bg-[#b7102a] transition-[width] duration-300"
          style={{ width: `${ONBOARDING_PROGRESS[step] * 100}%` }}
        />
      </div>

      <div className="my-auto py-6">
        <div data-step={step} className="rounded-3xl border border-border bg-bg-surface px-6 py-8 text-center shadow-sm">
          <div className="mx-auto flex size-16 items-center justify-center rounded-2xl bg-primary-soft text-3xl" aria-hidden="true">
            {card.icon}
          </div>
          <h2 className="mt-5 font-display text-lg font-bold tracking-tight">{card.title}</h2>
          <p data-onboarding="body" className="mx-auto mt-2 max-w-80 text-sm leading-relaxed text-text-secondary">
            {card.body}
          </p>
          {shownError && (
            <p role="alert" className="mt-4 rounded-xl bg-danger/10 px-3 py-2 text-left text-xs leading-relaxed text-danger">
              {shownError}
            </p>
          )}
          {step === 'test' && model && <div className="mt-3 text-left">{model}</div>}
          <div className="mt-6 flex flex-col gap-2">
            {step === 'intro' && <Button onClick={() => setStep('microphone')}>Get started</Button>}
            {step === 'microphone' && (
              <Button onClick={openMicrophone} disabled={busy}>
                {forDesktop('Open microphone prompt', 'Test the microphone')}
              </Button>
            )}
            {step === 'test' && (
              <>
                <Button onClick={runTest} disabled={busy}>
                  {busy ? 'Listening for 3 seconds…' : tested ? 'Test again' : 'Run test'}
                </Button>
                {heard !== null && (
                  <Button primary={false} onClick={onDone}>
                    Looks good — finish
                  </Button>
                )}
              </>
            )}
          </div>
        </div>
      </div>
    </section>
  );
}
