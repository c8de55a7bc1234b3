// The comment field of the detail page: the draft, its "@" mention suggestions and the post button. It
// keeps its own state, so a keystroke redraws the field alone, not the thread or the transcript.
import { useLayoutEffect, useRef, useState } from 'react';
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
      })
      .catch(() => {})
      .finally(() => {
        postingNow.current = false;
        setPosting(false);
      });
  };

  const shown = open && query !== null ? suggestions(audience, query) : [];

  return (
    <div className="relative flex flex-col gap-1.5">
      {shown.length > 0 && (
        <ul
          role="listbox"
          aria-label="People to mention"
          className="absolute bottom-full left-0 z-10 mb-1 w-64 overflow-hidden rounded-xl border border-border bg-bg py-1 shadow-[0_12px_32px_-12px_rgba(0,0,0,0.35)]"
        >
          {shown.map((member) => (
            <li key={member.userId}>
              <button
                type="button"
                role="option"
                aria-selected={false}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(member)}
                className="flex w-full flex-col px-3 py-1.5 text-left text-sm hover:bg-bg-muted"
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
        onChange={(e) => change(e.target.value, e.target.selectionStart ?? e.target.value.length)}
        className="resize-none rounded-xl border border-border bg-bg px-3 py-2 text-sm outline-none placeholder:text-text-muted focus:border-primary"
      />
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
