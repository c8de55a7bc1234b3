// The home page's "Test capture" button and its message: one detector check on demand.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNativeApi } from '../lib/native';
import { Icon } from '../kit/ui';
import { TEST_MESSAGE_MS, testCaptureMessage, type TestMessage, type TestMessageKind } from './detector';
import type { MeetingScan } from './types';

const LOOK: Record<TestMessageKind, { icon: string; className: string }> = {
  found: { icon: 'check_circle', className: 'border-success/30 bg-success/10 text-success' },
  error: { icon: 'error', className: 'border-danger/30 bg-danger/10 text-danger' },
  none: { icon: 'info', className: 'border-border bg-bg-muted text-text-muted' },
};

/** The message state: a new message restarts its 8 s, a click dismisses it. */
export function useTestCapture() {
  const native = useNativeApi();
  const [message, setMessage] = useState<TestMessage | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  const clear = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      clear();
    };
  }, [clear]);

  const show = (next: TestMessage) => {
    if (!alive.current) return;
    clear();
    setMessage(next);
    timer.current = setTimeout(() => {
      timer.current = null;
      setMessage(null);
    }, TEST_MESSAGE_MS);
  };

  const run = () => {
    native
      .invoke<MeetingScan>('test_meeting_detection_once')
      .then((scan) => show(testCaptureMessage({ scan })))
      .catch((error) => show(testCaptureMessage({ error })));
  };
  const dismiss = () => {
    clear();
    setMessage(null);
  };
  return { message, run, dismiss };
}

export function TestCaptureButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      title="Run a one-shot detector check — confirms whether Tallowick can see your active meeting right now"
      className="flex h-8 items-center gap-1.5 rounded-full px-2.5 text-xs font-semibold text-text-secondary transition-colors hover:bg-bg-muted hover:text-text"
    >
      <Icon name="radar" size={18} />
      Test capture
    </button>
  );
}

export function TestCaptureMessage({ message, onDismiss }: { message: TestMessage; onDismiss: () => void }) {
  const look = LOOK[message.kind];
  return (
    <button
      type="button"
      data-test-capture={message.kind}
      onClick={onDismiss}
      className={`flex w-full items-start gap-2 rounded-xl border px-3 py-2.5 text-left text-xs leading-relaxed ${look.className}`}
    >
      <Icon name={look.icon} size={18} />
      <span className="min-w-0 flex-1 text-text">{message.message}</span>
    </button>
  );
}
