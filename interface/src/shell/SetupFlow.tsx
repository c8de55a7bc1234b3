// The first-run set-up: a welcome, the microphone check, and the end.
import { useState } from 'react';
import { useNativeApi } from '../lib/native';
import { openExternal } from '../kit/openExternal';
import { failureText } from '../kit/errors';
import { onLinuxDesktop } from '../kit/desktop';
import { markSetupComplete } from './storage';

export type SetupStep = 'welcome' | 'microphone' | 'done';

/** The progress bar's share for each step: index 0, 2 or 3 out of 3. */
export const SETUP_PROGRESS: Record<SetupStep, number> = { welcome: 0, microphone: 2 / 3, done: 1 };

const MICROPHONE_PANE = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone';

/** The set-up's words: the system's permission prompts, or on the Linux desktop (where the sound server lets any
 * program record and there is no settings pane to open) the one check it makes. */
export function setupTexts(linux = onLinuxDesktop()) {
  return linux
    ? {
        subtitle: 'One quick check to get set up',
        welcome:
          "Tallowick records and transcribes your meetings, notes, and screen. First we'll check that it can hear your microphone. You can skip and do it later.",
        micTitle: 'Check your microphone',
        micText: "Tallowick needs your microphone to record and transcribe audio. The test takes a moment; nothing is recorded.",
        micGranted: '✓ Your microphone works',
        micButton: 'Test the microphone',
        micFailed: (why: string) =>
          `Tallowick couldn't use the microphone. Check that one is plugged in and chosen as the input in your sound settings. (${why})`,
        settingsButton: null,
        done: 'Setup is complete. You can choose another microphone anytime in your sound settings.',
      }
    : {
        subtitle: 'A couple of quick permissions to get set up',
        welcome:
          "Tallowick records and transcribes your meetings, notes, and screen. We'll ask for two permissions so everything works. You can skip and grant them later.",
        micTitle: 'Allow microphone access',
        micText: 'Tallowick needs your microphone to record and transcribe audio. Your Mac will show a prompt — click "Allow".',
        micGranted: '✓ Microphone access granted',
        micButton: 'Open microphone prompt',
        micFailed: (why: string) =>
          `Microphone access failed. Enable it in System Settings → Privacy & Security → Microphone. (${why})`,
        settingsButton: 'Open System Settings',
        done: 'Setup is complete. You can change permissions anytime in System Settings → Privacy & Security.',
      };
}

function PrimaryButton({ children, onClick, disabled }: { children: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="h-11 w-full rounded-xl bg-primary px-4 text-sm font-semibold text-white shadow-sm transition hover:brightness-110 active:brightness-95 disabled:opacity-60"
    >
      {children}
    </button>
  );
}

function SecondaryButton({ children, onClick }: { children: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="h-10 w-full rounded-xl border border-border bg-bg px-4 text-sm font-medium text-text transition-colors hover:bg-bg-muted"
    >
      {children}
    </button>
  );
}

export function SetupFlow({ onDone }: { onDone: () => void }) {
  const native = useNativeApi();
  const [step, setStep] = useState<SetupStep>('welcome');
  const [micGranted, setMicGranted] = useState(false);
  const [testing, setTesting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [texts] = useState(() => setupTexts());

  const finish = () => {
    markSetupComplete();
    onDone();
  };

  const testMic = async () => {
    setError(null);
    setTesting(true);
    try {
      await native.invoke('dictate_test_mic');
      setMicGranted(true);
      setStep('done');
    } catch (e) {
      setError(texts.micFailed(failureText(e)));
    } finally {
      setTesting(false);
    }
  };

  const openSettings = async () => {
    try {
      await openExternal(native, MICROPHONE_PANE);
    } catch (e) {
      setError(`Couldn't open System Settings: ${failureText(e)}`);
    }
  };

  return (
    <section data-gate="setup" className="flex min-h-0 flex-1 flex-col overflow-y-auto px-6 py-6">
      <header className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h1 className="font-display text-xl font-extrabold tracking-tight">Welcome to Tallowick</h1>
          <p className="mt-1 text-sm text-text-secondary">{texts.subtitle}</p>
        </div>
        {step !== 'done' && (
          <button
            type="button"
            onClick={finish}
            className="rounded-lg px-2.5 py-1.5 text-sm font-medium text-text-muted transition-colors hover:bg-bg-muted hover:text-text"
          >
            Skip
          </button>
        )}
      </header>

      <div
        className="mt-6 h-1.5 overflow-hidden rounded-full bg-bg-muted"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(SETUP_PROGRESS[step] * 100)}
      >
        <div
          className="h-full rounded-full bg-primary transition-[width] duration-300"
          style={{ width: `${SETUP_PROGRESS[step] * 100}%` }}
        />
      </div>

      <div className="my-auto py-6">
        <div className="rounded-3xl border border-border bg-bg-surface px-6 py-8 text-center shadow-sm">
          {step === 'welcome' && (
            <>
              <StepIntro
                icon="✨"
                title="Let's get you set up"
                text={texts.welcome}
              />
              <div className="mt-6">
                <PrimaryButton onClick={() => setStep('microphone')}>Get started</PrimaryButton>
              </div>
            </>
          )}
          {step === 'microphone' && (
            <>
              <StepIntro
                icon="🎤"
                title={texts.micTitle}
                text={micGranted ? texts.micGranted : texts.micText}
              />
              {error && (
                <p role="alert" className="mt-4 rounded-xl bg-danger/10 px-3 py-2 text-left text-xs leading-relaxed text-danger">
                  {error}
                </p>
              )}
              <div className="mt-6 flex flex-col gap-2">
                {micGranted ? (
                  <PrimaryButton onClick={() => setStep('done')}>Continue</PrimaryButton>
                ) : (
                  <PrimaryButton onClick={testMic} disabled={testing}>
                    {texts.micButton}
                  </PrimaryButton>
                )}
                {error && texts.settingsButton && <SecondaryButton onClick={openSettings}>{texts.settingsButton}</SecondaryButton>}
                <button
                  type="button"
                  onClick={() => setStep('done')}
                  className="h-9 text-sm font-medium text-text-muted transition-colors hover:text-text"
                >
                  Skip for now
                </button>
              </div>
            </>
          )}
          {step === 'done' && (
            <>
              <StepIntro
                icon="🎉"
                title="You're all set"
                text={texts.done}
              />
              <div className="mt-6">
                <PrimaryButton onClick={finish}>Start using Tallowick</PrimaryButton>
              </div>
            </>
          )}
        </div>
      </div>
    </section>
  );
}

function StepIntro({ icon, title, text }: { icon: string; title: string; text: string }) {
  return (
    <>
      <div className="mx-auto flex size-16 items-center justify-center rounded-2xl bg-primary-soft text-3xl" aria-hidden="true">
        {icon}
      </div>
      <h2 className="mt-5 font-display text-lg font-bold tracking-tight">{title}</h2>
      <p className="mx-auto mt-2 max-w-80 text-sm leading-relaxed text-text-secondary">{text}</p>
    </>
  );
}
