// The recording detail page: title (renamed in place), state line, picture, summary, action items,
// transcript, share link, and the comment thread with its field. Everything the service sends is shown as
// text. The transcript and the thread are memoised so that typing in the comment field redraws only it.
import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { api } from '../client/api';
import { openWebsitePage } from '../client/website';
import { checkUser } from '../auth/token';
import { useNativeApi } from '../lib/native';
import { durationText } from '../kit/format';
import { copyShareLink } from '../kit/share';
import { CenteredSpinner, Icon, IconButton, PageHeader, ScrollArea } from '../kit/ui';
import { useController } from '../kit/useController';
import { CommentField } from './CommentField';
import { createDetailPage, type ActionFailure } from './page';
import {
  authorName,
  bodyParts,
  commentAge,
  createdText,
  initials,
  liveCount,
  sectionList,
  shortSummary,
  stateText,
  threadEntries,
  type Comment,
} from './rules';

export function RecordingDetailPage({ recordingId, onBack }: { recordingId: string; onBack: () => void }) {
  const native = useNativeApi();
  const [{ detail, loading, linkCopied, comments, audience, currentUserId, failure }, page] = useController(() =>
    createDetailPage(recordingId, {
      api,
      checkUser,
      copyLink: (id) => copyShareLink(id, async (text) => (await native.loadClipboard()).writeText(text), { slugOnly: true }),
      confirm: (question) => window.confirm(question),
    }),
  );
  const [editingTitle, setEditingTitle] = useState(false);
  const [titleText, setTitleText] = useState('');
  const titleButton = useRef<HTMLButtonElement>(null);
  // The rename under way: ended once, by Enter, Esc or leaving the field, whichever comes first.
  const renaming = useRef(false);
  // Ended by Enter or Esc: the title takes the focus back once it is drawn again (a click elsewhere keeps it
  // where it went).
  const refocusTitle = useRef(false);
  useEffect(() => {
    if (editingTitle || !refocusTitle.current) return;
    refocusTitle.current = false;
    titleButton.current?.focus();
  }, [editingTitle]);

  const openOnWebsite = () => {
    openWebsitePage(`recordings/${encodeURIComponent(recordingId)}`).catch(() => {});
  };
  const copyLink = page.copyLink;
  const toggleItem = page.toggleItem;
  const deleteComment = page.deleteComment;
  const post = page.post;

  const startRename = () => {
    if (!detail) return;
    setTitleText(detail.recording.title);
    renaming.current = true;
    setEditingTitle(true);
  };

  const finishRename = (save: boolean, keyboard: boolean) => {
    if (!renaming.current) return;
    renaming.current = false;
    refocusTitle.current = keyboard;
    setEditingTitle(false);
    if (save) page.rename(titleText);
  };

  if (loading || !detail) {
    return (
      <section data-page="recording-detail" className="flex min-h-0 flex-1 flex-col">
        <PageHeader title={loading ? 'Loading...' : 'Not Found'} onBack={onBack} />
        {loading ? (
          <CenteredSpinner />
        ) : (
          <p className="px-4 py-10 text-center text-sm text-text-muted">Recording not found.</p>
        )}
      </section>
    );
  }

  const r = detail.recording;
  const image = r.mediaType === 'image';
  const duration = image ? null : durationText(r.durationSeconds);
  const state = stateText(r.status);
  const tldr = shortSummary(detail);
  const takeaways = sectionList(detail, 'keyTakeaways');
  const decisions = sectionList(detail, 'decisions');
  const items = detail.actionItems ?? [];
  const done = items.filter((i) => i.isCompleted).length;
  const count = liveCount(comments);
  const fullText = detail.transcript?.fullText;

  return (
    <section data-page="recording-detail" className="flex min-h-0 flex-1 flex-col">
      <header className="flex h-14 shrink-0 items-center gap-2 border-b border-border px-3">
        <IconButton icon="arrow_back" label="Back" onClick={onBack} />
        {editingTitle ? (
          <input
            autoFocus
            aria-label="Title"
            value={titleText}
            onChange={(e) => setTitleText(e.target.value)}
            onBlur={() => finishRename(true, false)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' && e.key !== 'Escape') return;
              // The key ends here: its keypress would otherwise press the title, which has the focus by then, and
              // open the field again.
              e.preventDefault();
              finishRename(e.key === 'Enter', true);
            }}
            className="h-8 min-w-0 flex-1 rounded-lg border border-border bg-bg px-2 font-display text-base font-bold tracking-tight outline-none focus:border-primary"
          />
        ) : (
          // The button's click (Enter or Space on it too) comes up to the heading with the pointer's.
          <h1 title="Click to rename" onClick={startRename} className="min-w-0 flex-1 font-display text-base font-bold tracking-tight">
            <button
              ref={titleButton}
              type="button"
              aria-description="Rename"
              className="block w-full cursor-text truncate rounded-lg px-1 text-left hover:bg-bg-muted"
            >
              {r.title}
            </button>
          </h1>
        )}
        <IconButton icon={linkCopied ? 'check' : 'link'} label="Copy share link" onClick={copyLink} />
        <IconButton icon="open_in_new" label="Open on the website" onClick={openOnWebsite} />
      </header>

      <ScrollArea>
        <div className="mx-auto flex w-full max-w-2xl flex-col gap-5 px-4 pt-3 pb-6">
          <FailureLine failure={failure} where="header" />
          <div data-detail="meta" className="flex flex-wrap items-center gap-x-2 text-xs text-text-muted">
            {duration && <span className="tabular-nums">{duration}</span>}
            {duration && <span aria-hidden="true">·</span>}
            <span>{createdText(r.createdAt)}</span>
            {state && <span className="font-semibold text-warning">{state}</span>}
          </div>

          {image && r.audioUrl && (
            <img src={r.audioUrl} alt={r.title} className="max-h-96 w-full rounded-2xl border border-border object-contain" />
          )}

          {tldr !== '' && (
            <Section icon="bolt" title="TL;DR">
              <p className="text-sm leading-relaxed whitespace-pre-wrap">{tldr}</p>
            </Section>
          )}

          <Section icon="chat_bubble_outline" title={count > 0 ? `Comments (${count})` : 'Comments'}>
            <FailureLine failure={failure} where="thread" />
            <Thread comments={comments} currentUserId={currentUserId} onDelete={deleteComment} />
            <CommentField audience={audience} onPost={post} />
          </Section>

          {items.length > 0 && (
            <Section icon="checklist" title={`Action Items (${done}/${items.length})`}>
              <FailureLine failure={failure} where="items" />
              <ul className="-mx-2 flex flex-col">
                {items.map((item) => (
                  <li key={item.id}>
                    <button
                      type="button"
                      data-action-item={item.id}
                      aria-pressed={item.isCompleted}
                      onClick={() => toggleItem(item)}
                      className="flex w-full items-start gap-2 rounded-xl px-2 py-1.5 text-left text-sm hover:bg-bg-surface"
                    >
                      <Icon
                        name={item.isCompleted ? 'check_circle' : 'radio_button_unchecked'}
                        size={18}
                        className={item.isCompleted ? 'text-success' : 'text-text-muted'}
                      />
                      <span className={item.isCompleted ? 'text-text-muted line-through' : ''}>{item.text}</span>
                    </button>
                  </li>
                ))}
              </ul>
            </Section>
          )}

          {takeaways.length > 0 && (
            <Section icon="lightbulb" title="Key Takeaways">
              <Lines lines={takeaways} />
            </Section>
          )}
          {decisions.length > 0 && (
            <Section icon="gavel" title="Decisions">
              <Lines lines={decisions} />
            </Section>
          )}
          {fullText ? (
            <Section icon="description" title="Transcript">
              <Transcript text={fullText} />
            </Section>
          ) : null}

          <button
            type="button"
            onClick={openOnWebsite}
            className="flex h-10 items-center justify-center gap-2 rounded-xl border border-border text-sm font-semibold text-text-secondary transition-colors hover:bg-bg-muted"
          >
            <Icon name="open_in_new" size={18} />
            Open Full Detail in Web
          </button>
        </div>
      </ScrollArea>
    </section>
  );
}

/** The failure of the user's last action, where they acted, with "Try again" when it can be sent again. */
function FailureLine({ failure, where }: { failure: ActionFailure | null; where: ActionFailure['where'] }) {
  if (!failure || failure.where !== where) return null;
  return (
    <div role="alert" data-detail-error={where} className="flex items-center gap-2.5 rounded-xl bg-danger/10 px-3 py-2">
      <Icon name="error" size={18} className="text-danger" />
      <span className="min-w-0 flex-1 text-xs leading-relaxed text-danger">{failure.text}</span>
      {failure.retry && (
        <button
          type="button"
          onClick={failure.retry}
          className="inline-flex h-8 shrink-0 items-center rounded-lg border border-border bg-bg px-3 text-xs font-semibold text-text hover:bg-bg-muted"
        >
          Try again
        </button>
      )}
    </div>
  );
}

function Section({ icon, title, children }: { icon: string; title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h2 className="flex items-center gap-1.5 font-display text-[15px] font-bold tracking-tight">
        <Icon name={icon} size={18} className="text-primary" />
        <span data-heading>{title}</span>
      </h2>
      {children}
    </section>
  );
}

function Lines({ lines }: { lines: string[] }) {
  return (
    <ul className="flex list-disc flex-col gap-1 pl-5 text-sm leading-relaxed marker:text-text-muted">
      {lines.map((line, i) => (
        <li key={i}>{line}</li>
      ))}
    </ul>
  );
}

const Transcript = memo(function Transcript({ text }: { text: string }) {
  return (
    <p className="rounded-2xl bg-bg-surface p-3 text-sm leading-relaxed whitespace-pre-wrap text-text-secondary">
      {text}
    </p>
  );
});

const Thread = memo(function Thread({
  comments,
  currentUserId,
  onDelete,
}: {
  comments: Comment[];
  currentUserId: string | null;
  onDelete: (comment: Comment) => void;
}) {
  if (comments.length === 0) {
    return <p className="text-sm text-text-muted">Be the first to comment. Use @ to tag teammates.</p>;
  }
  const now = Date.now();
  return (
    <ul data-thread className="flex flex-col gap-3">
      {threadEntries(comments).map((c) => (
        <CommentEntry
          key={c.id}
          comment={c}
          now={now}
          own={!c.deletedAt && currentUserId !== null && c.author?.id != null && String(c.author.id) === currentUserId}
          onDelete={onDelete}
        />
      ))}
    </ul>
  );
});

function CommentEntry({
  comment: c,
  now,
  own,
  onDelete,
}: {
  comment: Comment;
  now: number;
  own: boolean;
  onDelete: (comment: Comment) => void;
}) {
  const author = authorName(c);
  return (
    <li data-comment={c.id} className="flex gap-2.5">
      <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-primary-soft text-xs font-bold text-primary">
        {initials(author)}
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex items-baseline gap-2 text-xs">
          <span className="truncate font-semibold text-text">{author}</span>
          <span className="shrink-0 text-text-muted">{commentAge(c.createdAt, now)}</span>
          {own && (
            <button
              type="button"
              onClick={() => onDelete(c)}
              className="ml-auto shrink-0 text-text-muted hover:text-danger"
            >
              Delete
            </button>
          )}
        </div>
        <p className="mt-0.5 text-sm leading-relaxed break-words whitespace-pre-wrap">
          {c.deletedAt ? (
            <span className="text-text-muted italic">This comment was deleted.</span>
          ) : (
            bodyParts(c.body, c.bodyMentions).map((part, i) =>
              part.mention ? (
                <span key={i} data-mention className="rounded bg-primary-soft px-0.5 font-bold text-primary">
                  {part.text}
                </span>
              ) : (
                <span key={i}>{part.text}</span>
              ),
            )
          )}
        </p>
      </div>
    </li>
  );
}
