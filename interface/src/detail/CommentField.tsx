// The comment field of the detail page: the draft, its "@" mention suggestions and the post button. It
// keeps its own state, so a keystroke redraws the field alone, not the thread or the transcript. The
// suggestions are a list box of the field: the arrows move through them, Enter or Tab takes the one marked,
// Esc closes them (until the next change of the text), while the focus stays in the field. A post that fails
// says so under the field, which keeps the text; the next post that goes through clears it.
import { useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { serviceFailureText } from '../kit/errors';
import { chooseMention, mentionAt, postedComment, shownName, suggestions, type AudienceMember, type Mention } from './rules';

export const COMMENT_MAX = 2000;

export function CommentField({
  audience,
  onPost,
}: {
  audience: AudienceMember[];
  /** Posts the body with its mentions; rejects when the post failed. */
  onPost: (body: string, mentions: Mention[]) => Promise<void>;
}) {
  const listId = useId();
  const [active, setActive] = useState(0);
  const [postError, setPostError] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [mentions, setMentions] = useState<Mention[]>([]);
  const [posting, setPosting] = useState(false);
  const [open, setOpen] = useState(false);
  const [mentionStart, setMentionStart] = useState(0);
  const [query, setQuery] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const pendingCursor = useRef<number | null>(null);
  const postingNow = useRef(false);

  useLayoutEffect(() => {
    const cursor = pendingCursor.current;
    if (cursor === null || !area.current) return;
    pendingCursor.current = null;
    area.current.focus();
    area.current.setSelectionRange(cursor, cursor);
  });

  const change = (value: string, cursor: number) => {
    setText(value);
    const at = mentionAt(value, cursor);
    if (at) {
      if (!open || at.start !== mentionStart || at.query !== query) setActive(0);
      setMentionStart(at.start);
      setQuery(at.query);
      setOpen(true);
    } else {
      setOpen(false);
      setQuery(null);
    }
  };

  const choose = (member: AudienceMember) => {
    const chosen = chooseMention(text, mentionStart, query ?? '', member);
    setText(chosen.text);
    setMentions((list) => [...list, chosen.mention]);
    setOpen(false);
    setQuery(null);
    pendingCursor.current = chosen.cursor;
  };

  const post = () => {
    const comment = postedComment(text, mentions);
    if (comment === null || postingNow.current) return;
    postingNow.current = true;
    setPosting(true);
    onPost(comment.body, comment.mentions)
      .then(() => {
        setText('');
        setMentions([]);
        setPostError(null);
      })
      .catch((error: unknown) => setPostError(`Couldn't post your comment: ${serviceFailureText(error)}. Your text is kept.`))
      .finally(() => {
        postingNow.current = false;
        setPosting(false);
      });
  };

  const shown = open && query !== null ? suggestions(audience, query) : [];
  const marked = shown.length > 0 ? Math.min(active, shown.length - 1) : -1;
  const optionId = (i: number) => `${listId}-${i}`;

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (shown.length === 0) return;
    const move = (to: number) => {
      event.preventDefault();
      setActive((to + shown.length) % shown.length);
    };
    if (event.key === 'ArrowDown') move(marked + 1);
    else if (event.key === 'ArrowUp') move(marked - 1);
    else if ((event.key === 'Enter' && !event.shiftKey) || (event.key === 'Tab' && !event.shiftKey)) {
      event.preventDefault();
      choose(shown[marked]!);
    } else if (event.key === 'Escape') {
      // Closes the list, not the page or a dialog around it.
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
    }
  };

  return (
    <div className="relative flex flex-col gap-1.5">
      {shown.length > 0 && (
        <ul
          id={listId}
          role="listbox"
          aria-label="People to mention"
          className="absolute bottom-full left-0 z-10 mb-1 w-64 overflow-hidden rounded-xl border border-border bg-bg py-1 shadow-[0_12px_32px_-12px_rgba(0,0,0,0.35)]"
        >
          {shown.map((member, i) => (
            <li key={member.userId} role="none">
              <button
                type="button"
                id={optionId(i)}
                role="option"
                tabIndex={-1}
                aria-selected={i === marked}
                onMouseDown={(e) => e.preventDefault()}
                onMouseEnter={() => setActive(i)}
                onClick={() => choose(member)}
                className={`flex w-full flex-col px-3 py-1.5 text-left text-sm ${i === marked ? 'bg-bg-muted' : ''}`}
              >
                <span className="truncate font-medium">{shownName(member)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <textarea
        ref={area}
        rows={2}
        maxLength={COMMENT_MAX}
        value={text}
        aria-label="Comment"
        placeholder="Add a comment. Use @ to tag teammates."
        aria-autocomplete="list"
        aria-controls={shown.length > 0 ? listId : undefined}
        aria-activedescendant={marked >= 0 ? optionId(marked) : undefined}
        aria-invalid={postError !== null || undefined}
        aria-describedby={postError !== null ? `${listId}-error` : undefined}
        onKeyDown={keyDown}
        onChange={(e) => change(e.target.value, e.target.selectionStart ?? e.target.value.length)}
        className="resize-none rounded-xl border border-border bg-bg px-3 py-2 text-sm outline-none placeholder:text-text-muted focus:border-primary"
      />
      {postError !== null && (
        <p id={`${listId}-error`} role="alert" data-comment-error className="text-xs leading-relaxed text-danger">
          {postError}
        </p>
      )}
      <div className="flex items-center justify-between">
        <span className="text-xs text-text-muted tabular-nums">
          {text.length}/{COMMENT_MAX}
        </span>
        <button
          type="button"
          onClick={post}
          disabled={posting || text.trim() === ''}
          className="h-8 rounded-full bg-primary px-4 text-xs font-semibold text-white transition hover:brightness-110 disabled:opacity-40"
        >
          {posting ? 'Posting…' : 'Post'}
        </button>
      </div>
    </div>
  );
}
