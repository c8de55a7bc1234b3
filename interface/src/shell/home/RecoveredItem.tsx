// One recording that the native side recovered at its start, as the home list shows it until it is uploaded or
// dismissed: its kind and time, that it was recovered, and the upload.
import { durationText } from '../../kit/format';
import { Icon, Spinner } from '../../kit/ui';
import { recoveredTitle, type RecoveredEntry, type RecoveredKind } from '../../recording/recovered';

const ICONS: Record<RecoveredKind, string> = {
  voice: 'mic',
  'system-audio': 'speaker',
  'meeting-video': 'videocam',
  screen: 'desktop_windows',
};

/** What the row says under its title. */
export function recoveredLine(entry: Pick<RecoveredEntry, 'duration_seconds'>): string {
  const duration = durationText(entry.duration_seconds);
  return `Recovered after Tallowick closed while recording${duration ? ` · ${duration}` : ''}`;
}

function RowButton({ icon, label, onClick }: { icon: string; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="inline-flex h-6 items-center gap-1 rounded-md px-1.5 text-xs font-medium text-text-secondary transition-colors hover:bg-bg-muted hover:text-text"
    >
      <Icon name={icon} size={14} />
      {label}
    </button>
  );
}

export function RecoveredItem({
  entry,
  onUpload,
  onDismiss,
}: {
  entry: RecoveredEntry;
  onUpload: () => void;
  onDismiss: () => void;
}) {
  return (
    <li
      data-recovered={entry.file_path}
      className="flex items-center gap-3 rounded-2xl px-2 py-2 transition-colors hover:bg-bg-surface"
    >
      <div className="flex size-11 shrink-0 items-center justify-center rounded-xl bg-bg-muted text-text-secondary ring-1 ring-border/60">
        <Icon name={ICONS[entry.kind]} size={22} />
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-sm font-medium text-text">{recoveredTitle(entry)}</span>
          <span className="shrink-0 rounded-full bg-primary-soft px-2 py-0.5 text-[11px] font-semibold text-primary">
            {entry.uploading ? 'Uploading' : 'Recovered'}
          </span>
        </div>
        <div className="flex min-h-5 items-center gap-2">
          <span
            className={`min-w-0 flex-1 truncate text-xs ${entry.error ? 'text-danger' : 'text-text-muted'}`}
            title={`${entry.error ? `${entry.error}. ` : ''}The file is kept at ${entry.file_path}`}
          >
            {entry.uploading ? 'Uploading…' : (entry.error ?? recoveredLine(entry))}
          </span>
          {entry.uploading ? (
            <Spinner size={14} />
          ) : (
            <>
              <RowButton icon="upload" label="Upload" onClick={onUpload} />
              <RowButton icon="close" label="Dismiss" onClick={onDismiss} />
            </>
          )}
        </div>
      </div>
    </li>
  );
}
