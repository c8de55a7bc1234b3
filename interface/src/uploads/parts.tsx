// Pieces the recording, screen and meeting views share: the progress bar, the error line, the working and done
// views, and a failed upload kept for a retry.
import { useSyncExternalStore, type ReactNode } from 'react';
import { Icon } from '../kit/ui';
import { failedUploads, keptText } from './failedUploads';

export function ProgressBar({ percent, label }: { percent: number; label?: boolean }) {
  return (
    <div className="flex w-full max-w-64 flex-col items-center gap-1.5">
      <div
        className="h-1.5 w-full overflow-hidden rounded-full bg-bg-muted"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div className="h-full rounded-full bg-primary transition-[width] duration-200" style={{ width: `${percent}%` }} />
      </div>
      {label && <span className="text-xs font-semibold text-text-muted tabular-nums">{percent}%</span>}
    </div>
  );
}

export function ErrorText({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="alert" className="max-w-80 text-center text-sm break-words text-danger">
      {text}
    </p>
  );
}

export function PrimaryButton({
  children,
  onClick,
  disabled,
  autoFocus,
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  /** The view this button ends replaced the one the keyboard was in. */
  autoFocus?: boolean;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      autoFocus={autoFocus}
      className="h-11 w-full max-w-64 rounded-xl bg-primary px-4 text-sm font-semibold text-white shadow-sm transition hover:brightness-110 active:brightness-95 disabled:opacity-60"
    >
      {children}
    </button>
  );
}

/** A check mark, a heading, lines under it and the button "Done". */
export function DoneView({ heading, lines, onDone }: { heading: string; lines: string[]; onDone: () => void }) {
  return (
    <div data-view="done" className="flex flex-1 flex-col items-center justify-center gap-3 px-6 py-10 text-center">
      <span className="flex size-16 items-center justify-center rounded-full bg-success/12 text-success">
        <Icon name="check" size={36} />
      </span>
      <p className="font-display text-lg font-bold tracking-tight">{heading}</p>
      <div className="flex flex-col gap-1 text-sm text-text-muted">
        {lines.map((line) => (
          <p key={line}>{line}</p>
        ))}
      </div>
      <div className="mt-3 flex w-full justify-center">
        <PrimaryButton onClick={onDone} autoFocus>
          Done
        </PrimaryButton>
      </div>
    </div>
  );
}

/** A spinner and a line. */
export function Working({ text, view, children }: { text: string; view?: string; children?: ReactNode }) {
  return (
    <div data-view={view} className="flex flex-1 flex-col items-center justify-center gap-4 px-6 py-10 text-center">
      <span role="status" aria-label="Loading" className="inline-flex">
        <Icon name="progress_activity" size={40} className="animate-spin text-primary" />
      </span>
      <p className="text-sm font-semibold">{text}</p>
      {children}
    </div>
  );
}

/**
 * A failed upload whose entry the service made: the failure, where the file is kept, and "Retry upload", which
 * sends it again to the same entry. Gone once the upload has worked (`onUploaded`).
 */
export function KeptUpload({ recordingId, onUploaded }: { recordingId: string; onUploaded: () => void }) {
  const entries = useSyncExternalStore(failedUploads.subscribe, failedUploads.list);
  const entry = entries.find((e) => e.recordingId === recordingId);
  if (!entry) return null;
  const retrying = failedUploads.retrying(recordingId);
  const canRetry = failedUploads.canRetry(recordingId);
  const retry = () => void failedUploads.retry(recordingId).then((ok) => ok && onUploaded());
  return (
    <div data-upload="failed" className="flex max-w-80 flex-col items-center gap-2 text-center">
      <ErrorText text={retrying ? '' : entry.error} />
      <p className="text-xs leading-relaxed break-all text-text-muted">{keptText(entry, canRetry)}.</p>
      {canRetry && (
        <button
          type="button"
          onClick={retry}
          disabled={retrying}
          className="inline-flex h-9 items-center gap-1.5 rounded-xl border border-border bg-bg px-4 text-sm font-semibold text-text transition-colors hover:bg-bg-muted disabled:opacity-60"
        >
          <Icon name="refresh" size={18} className={retrying ? 'animate-spin' : ''} />
          {retrying ? 'Uploading again…' : 'Retry upload'}
        </button>
      )}
    </div>
  );
}
