// One entry of the home list. The entry is a button (it opens a ready recording; one that is not ready is still
// reached, and says why it does not open), named in words for assistive technology; its actions show while the
// pointer is over it or the keyboard is in it, and Shift+Tab from the entry below lands on its last action.
import { useLayoutEffect, useRef, useState, type FocusEvent, type MouseEvent } from 'react';
import type { Recording } from '../../client/types';
import { entryIcon, entryImage, entryName, isImage, isReady, processingLabel, subtitle, trailingText } from '../../kit/format';
import { Icon, Spinner } from '../../kit/ui';

/** An entry whose upload failed after the service made it (the service still says "uploading"). */
export interface FailedRow {
  error: string;
  /** Where the bytes are: the file kept on disk, or what the user can do. */
  kept: string;
  canRetry: boolean;
  retrying: boolean;
}

function ActionButton({
  icon,
  label,
  onClick,
  mark,
}: {
  icon: string;
  label: string;
  onClick: () => void;
  mark?: { text: string; ok: boolean };
}) {
  const click = (event: MouseEvent) => {
    event.stopPropagation();
    onClick();
  };
  const tone = mark ? (mark.ok ? 'text-success' : 'text-danger') : 'text-text-secondary hover:bg-bg-muted hover:text-text';
  return (
    <button
      type="button"
      onClick={click}
      className={`inline-flex h-6 items-center gap-1 rounded-md px-1.5 text-xs font-medium transition-colors ${tone}`}
    >
      <Icon name={mark ? (mark.ok ? 'check' : 'error') : icon} size={14} />
      {mark ? mark.text : label}
    </button>
  );
}

export function RecordingItem({
  recording: r,
  hovered,
  copied,
  opened,
  onHover,
  onOpen,
  onLink,
  onPlay,
  onOpenOnWebsite,
  failed,
  onRetry,
}: {
  recording: Recording;
  hovered: boolean;
  /** Just after "Link": whether the link reached the clipboard; null otherwise. */
  copied: boolean | null;
  /** Just after "Play" or "Open": which of them; null otherwise. */
  opened: 'play' | 'open' | null;
  onHover: (hovered: boolean) => void;
  onOpen: () => void;
  onLink: () => void;
  onPlay: () => void;
  onOpenOnWebsite: () => void;
  failed?: FailedRow;
  onRetry?: () => void;
}) {
  const [imageFailed, setImageFailed] = useState(false);
  const [focused, setFocused] = useState(false);
  const actions = useRef<HTMLDivElement>(null);
  // The keyboard came back into the entry from below: its last action takes the focus once it is drawn.
  const toLast = useRef(false);
  const image = imageFailed ? null : entryImage(r);
  const ready = isReady(r);
  const label = failed ? (failed.retrying ? 'Uploading' : 'Failed') : processingLabel(r.status);
  const trailing = trailingText(r);
  const name = failed ? `${entryName(r, Date.now(), label)}, ${failed.retrying ? 'uploading again' : 'upload failed'}` : entryName(r);
  const linkMark =
    copied === null ? undefined : copied ? { text: 'Copied!', ok: true } : { text: 'Copy failed', ok: false };
  const openedMark = { text: 'Opened!', ok: true };
  const showActions = !failed && (hovered || focused);

  useLayoutEffect(() => {
    if (!toLast.current) return;
    toLast.current = false;
    const buttons = actions.current?.querySelectorAll('button');
    buttons?.[buttons.length - 1]?.focus();
  });

  const focusIn = (event: FocusEvent<HTMLLIElement>) => {
    const from = event.relatedTarget as Node | null;
    // An action of the entry above may be gone already (its entry lost the focus first): a node out of the
    // document is in no order, and is not below.
    const fromBelow = from !== null && from.isConnected && !event.currentTarget.contains(from) &&
      (event.currentTarget.compareDocumentPosition(from) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    if (fromBelow && !focused && !failed) toLast.current = true;
    setFocused(true);
  };
  const focusOut = (event: FocusEvent<HTMLLIElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
  };

  return (
    <li
      data-recording={r.id}
      aria-label={name}
      onMouseEnter={() => onHover(true)}
      onMouseLeave={() => onHover(false)}
      onFocus={focusIn}
      onBlur={focusOut}
      // The button's own click (a press of Enter or Space on it too) comes up here with the pointer's.
      onClick={() => ready && onOpen()}
      className="group relative rounded-2xl transition-colors hover:bg-bg-surface focus-within:bg-bg-surface"
    >
      <button
        type="button"
        aria-label={name}
        aria-disabled={ready ? undefined : true}
        className={`flex w-full items-center gap-3 rounded-2xl px-2 py-2 text-left ${ready ? 'cursor-pointer' : 'cursor-default'}`}
      >
        <span className="flex size-11 shrink-0 items-center justify-center overflow-hidden rounded-xl bg-bg-muted text-text-secondary ring-1 ring-border/60">
          {image ? (
            <img src={image} alt="" className="size-full object-cover" onError={() => setImageFailed(true)} />
          ) : (
            <Icon name={entryIcon(r)} size={22} />
          )}
        </span>
        <span className="min-w-0 flex-1">
          <span className="flex items-center gap-2">
            <span className="min-w-0 flex-1 truncate text-sm font-medium text-text">{r.title}</span>
            {label ? (
              <span
                className={`shrink-0 rounded-full px-2 py-0.5 text-[11px] font-semibold ${
                  r.status === 'failed' || (failed && !failed.retrying)
                    ? 'bg-danger/10 text-danger'
                    : 'bg-bg-muted text-text-secondary'
                }`}
              >
                {label}
              </span>
            ) : (
              trailing && <span className="shrink-0 text-xs text-text-muted tabular-nums">{trailing}</span>
            )}
          </span>
          {/* The line under the title; the actions or the failed upload stand in its place. */}
          <span
            className={`flex min-h-5 items-center truncate text-xs text-text-muted ${showActions || failed ? 'invisible' : ''}`}
          >
            {subtitle(r)}
          </span>
        </span>
      </button>
      {failed ? (
        <div data-upload="failed" className="absolute right-2 bottom-2 left-[64px] flex min-h-5 items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-xs text-danger" title={`${failed.error}. ${failed.kept}.`}>
            {failed.retrying ? 'Uploading again…' : `Upload failed. ${failed.kept}.`}
          </span>
          {failed.retrying ? (
            <Spinner size={14} />
          ) : (
            failed.canRetry && <ActionButton icon="refresh" label="Retry" onClick={() => onRetry?.()} />
          )}
        </div>
      ) : (
        showActions && (
          <div ref={actions} className="absolute bottom-2 left-[58px] flex min-h-5 items-center gap-0.5">
            <ActionButton icon="link" label="Link" onClick={onLink} mark={linkMark} />
            {ready && !isImage(r) && (
              <ActionButton icon="play_circle" label="Play" onClick={onPlay} mark={opened === 'play' ? openedMark : undefined} />
            )}
            <ActionButton
              icon="open_in_new"
              label="Open"
              onClick={onOpenOnWebsite}
              mark={opened === 'open' ? openedMark : undefined}
            />
          </div>
        )
      )}
    </li>
  );
}
