// The pairing relay page: pairs with the editor extension by its six-digit code and streams the user's speech
// to it as transcripts.
import { useEffect, useRef, useState } from 'react';
import { getToken } from '../client/api';
import { API_ORIGIN } from '../client/settings';
import { useNativeApi } from '../lib/native';
import { Icon, PageHeader, ScrollArea } from '../kit/ui';
import { forDesktop } from '../kit/desktop';
import { pageStorage } from '../lib/storage';
import { codeInput, CODE_LENGTH, IDLE_SNAPSHOT, relayUrlOf, RelaySession, type RelaySnapshot, type RelaySocket, type WebRecognizer } from './relaySession';

export const FORCE_WEB_KEY = 'tallowick.forceWebRecognition';

type RecognizerCtor = new () => WebRecognizer;

const STATE_BADGES: Record<RelaySnapshot['state'], string> = {
  streaming: 'Live',
  paused: 'Paused',
  connected: 'Ready',
  connecting: 'Connecting',
  pairing: 'Connecting',
  error: 'Error',
  idle: 'Idle',
};

export function CorvanePage({ onBack }: { onBack: () => void }) {
  const native = useNativeApi();
  const [code, setCode] = useState('');
  const session = useRef<RelaySession | null>(null);
  const [snap, setSnap] = useState<RelaySnapshot>(IDLE_SNAPSHOT);

  useEffect(() => {
    const s = new RelaySession({
      relayUrl: relayUrlOf(API_ORIGIN),
      getToken,
      openSocket: (url) => new WebSocket(url) as unknown as RelaySocket,
      invoke: (cmd, args) => native.invoke(cmd, args),
      listen: (event, handler) => native.listen(event, (message) => handler(message.payload)),
      recognizer: () => {
        const w = window as unknown as { SpeechRecognition?: RecognizerCtor; webkitSpeechRecognition?: RecognizerCtor };
        return w.SpeechRecognition ?? w.webkitSpeechRecognition;
      },
      probeMicrophone: async () => {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        for (const track of stream.getTracks()) track.stop();
      },
      forceWeb: () => pageStorage().getItem(FORCE_WEB_KEY),
      now: () => Date.now(),
      log: (...parts) => console.log(...parts),
      onChange: setSnap,
    });
    session.current = s;
    void s.detect();
    return () => {
      s.dispose();
      session.current = null;
    };
  }, [native]);

  const { state } = snap;
  const busy = state === 'connecting' || state === 'pairing';
  const inSession = state === 'connected' || state === 'streaming' || state === 'paused';
  const pair = () => {
    if (code.length === CODE_LENGTH && !busy) session.current?.pair(code);
  };
  const end = () => {
    session.current?.end();
    setCode('');
  };
  const main = () => {
    const s = session.current;
    if (!s) return;
    if (state === 'streaming') s.pause();
    else if (state === 'paused') s.resume();
    else void s.startStreaming();
  };

  return (
    <section data-page="corvane" data-state={state} className="flex min-h-0 flex-1 flex-col">
      <PageHeader title="Corvane" onBack={onBack}>
        <RecognizerBadge mode={snap.recognizerMode} />
        <span
          data-state-badge
          className={`rounded-full px-2 py-0.5 text-[11px] font-semibold ${
            state === 'streaming'
              ? 'bg-danger/10 text-danger'
              : state === 'error'
                ? 'bg-danger/10 text-danger'
                : state === 'connected'
                  ? 'bg-success/10 text-success'
                  : 'bg-bg-muted text-text-secondary'
          }`}
        >
          {STATE_BADGES[state]}
        </span>
      </PageHeader>
      <ScrollArea>
        <div className="mx-auto flex w-full max-w-md flex-col gap-4 px-4 pt-6 pb-6">
          {inSession ? (
            <div className="flex flex-col items-center gap-3 text-center">
              <h2 className="font-display text-lg font-bold tracking-tight">
                {state === 'streaming' ? 'Listening' : state === 'paused' ? 'Paused' : 'Ready'}
              </h2>
              {snap.pairedTo && <p className="text-sm text-text-muted">{`Paired to ${snap.pairedTo}`}</p>}
              <button
                type="button"
                onClick={main}
                aria-label={state === 'streaming' ? 'Pause' : state === 'paused' ? 'Resume' : 'Start'}
                className={`flex size-20 items-center justify-center rounded-full text-white shadow-[0_10px_24px_-10px_var(--primary)] transition hover:brightness-110 ${
                  state === 'streaming' ? 'animate-pulse bg-primary' : 'bg-primary'
                }`}
              >
                <Icon name={state === 'streaming' ? 'pause' : state === 'paused' ? 'play_arrow' : 'mic'} size={36} />
              </button>
              <p className="text-xs text-text-muted">
                {state === 'streaming' ? 'Click to pause' : state === 'paused' ? 'Click to resume' : 'Click to start'}
              </p>
              {(snap.transcript !== '' || snap.partial !== '') && (
                <p data-transcript className="w-full rounded-2xl bg-bg-surface p-3 text-left text-sm leading-relaxed">
                  {snap.transcript}
                  {snap.transcript !== '' && snap.partial !== '' ? ' ' : ''}
                  {snap.partial !== '' && <span className="text-text-muted italic">{snap.partial}</span>}
                </p>
              )}
              <button
                type="button"
                onClick={end}
                className="h-9 rounded-full border border-border px-4 text-sm font-semibold text-text-secondary hover:bg-bg-muted hover:text-text"
              >
                End session
              </button>
            </div>
          ) : (
            <div className="flex flex-col gap-3 rounded-2xl border border-border bg-bg-surface p-4">
              <h2 className="font-display text-base font-bold tracking-tight">Pair with VS Code</h2>
              <p className="text-sm text-text-secondary">
                Open the Tallowick AI extension in VS Code and enter the 6-digit code shown in the side panel.
              </p>
              <input
                autoFocus
                inputMode="numeric"
                aria-label="Pairing code"
                placeholder="000000"
                value={code}
                disabled={busy}
                onChange={(e) => setCode(codeInput(e.target.value))}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') pair();
                }}
                className="h-12 rounded-xl border border-border bg-bg px-3 text-center font-mono text-2xl tracking-[0.4em] outline-none placeholder:text-text-muted/60 focus:border-primary disabled:opacity-60"
              />
              <button
                type="button"
                onClick={pair}
                disabled={busy || code.length !== CODE_LENGTH}
                className="h-10 rounded-xl bg-primary text-sm font-semibold text-white transition hover:brightness-110 disabled:opacity-40"
              >
                {state === 'connecting' ? 'Connecting…' : state === 'pairing' ? 'Pairing…' : 'Pair with VS Code'}
              </button>
            </div>
          )}
          {snap.errorMessage && (
            <p role="alert" className="flex items-start gap-1.5 text-sm text-danger">
              <Icon name="error" size={18} />
              <span>{snap.errorMessage}</span>
            </p>
          )}
          <RecognizerFooter mode={snap.recognizerMode} />
        </div>
      </ScrollArea>
    </section>
  );
}

const LOCAL_TOOLTIP = "Audio is recognised on this computer by Tallowick's own speech model. Nothing leaves your computer.";

function RecognizerBadge({ mode }: { mode: RelaySnapshot['recognizerMode'] }) {
  if (mode === 'detecting') {
    return (
      <span title="Checking for on-device speech recognition…" className="text-xs text-text-muted">
        …
      </span>
    );
  }
  const native = mode === 'native' || mode === 'local';
  return (
    <span
      data-recognizer={mode}
      title={
        mode === 'local'
          ? LOCAL_TOOLTIP
          : native
            ? 'Audio is processed entirely on this Mac. Nothing is sent to Apple, Google, or Tallowick.'
            : "Audio is processed by your operating system's built-in speech service. Audio leaves your computer briefly for transcription."
      }
      className="inline-flex items-center gap-1 rounded-full bg-bg-muted px-2 py-0.5 text-[11px] font-semibold text-text-secondary"
    >
      <Icon name={native ? 'shield' : 'cloud'} size={14} />
      {native ? 'On-device' : 'Cloud'}
    </span>
  );
}

function RecognizerFooter({ mode }: { mode: RelaySnapshot['recognizerMode'] }) {
  if (mode === 'detecting') return null;
  return (
    <footer className="mt-2 rounded-2xl border border-border p-3 text-xs leading-relaxed text-text-muted">
      {mode === 'local' ? (
        <>
          <p className="mb-1 font-semibold text-text-secondary">On-device recognition</p>
          <p>
            Corvane hears you through Tallowick's own speech model, a few seconds at a time, right on this computer. Your
            voice never leaves it: only the recognised text goes to VS Code.
          </p>
        </>
      ) : mode === 'native' ? (
        <>
          <p className="mb-1 font-semibold text-text-secondary">On-device recognition</p>
          <p>
            Audio is processed by Apple's on-device speech recognizer (SFSpeechRecognizer). Nothing leaves your Mac — not
            even briefly for transcription. Code vocabulary boost is enabled for technical terms like{' '}
            <code>useState</code> and <code>WebSocket</code>.
          </p>
        </>
      ) : (
        <>
          <p className="mb-1 font-semibold text-text-secondary">Cloud recognition</p>
          <p>
            {forDesktop(
              "On-device recognition isn't available, so Corvane is using your operating system's built-in speech service (Apple on macOS, Google on Windows). Your voice leaves your computer briefly to be transcribed. To enable on-device recognition on macOS, install the English dictation language pack in System Settings → Keyboard.",
              "Corvane is using the web view's speech service. Your voice leaves your computer briefly to be transcribed.",
            )}
          </p>
        </>
      )}
    </footer>
  );
}
