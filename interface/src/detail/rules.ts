// The rules of the recording detail page: the summary's fallbacks, the state line, the comment thread's
// entries and ages, and the "@" mentions of the comment field with their exact text editing.
import type { Recording } from '../client/types';

export interface ActionItem {
  id: string;
  text: string;
  isCompleted: boolean;
}

export interface RecordingDetail {
  recording: Recording;
  transcript?: { fullText?: string | null } | null;
  summary?: {
    sections?: {
      tldr?: unknown;
      summary?: unknown;
      keyTakeaways?: unknown;
      decisions?: unknown;
    } | null;
    content?: unknown;
  } | null;
  actionItems?: ActionItem[] | null;
}

export interface CommentAuthor {
  id?: string | null;
  name?: string | null;
  email?: string | null;
}

export interface Comment {
  id: string;
  body: string;
  bodyMentions?: { offset: number; length: number }[] | null;
  author?: CommentAuthor | null;
  createdAt: string;
  deletedAt?: string | null;
  parentCommentId?: string | null;
}

export interface AudienceMember {
  userId: string;
  name?: string | null;
  email?: string | null;
}

export interface Mention {
  offset: number;
  length: number;
  userId: string;
  name: string;
}

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** The TL;DR: the sections' `tldr`, else their `summary`, else the summary's `content`, else empty. */
export function shortSummary(detail: RecordingDetail): string {
  const summary = detail.summary ?? null;
  const sections = summary?.sections ?? null;
  if (nonEmptyText(sections?.tldr)) return sections.tldr;
  if (nonEmptyText(sections?.summary)) return sections.summary;
  if (nonEmptyText(summary?.content)) return summary.content;
  return '';
}

/** A list of the sections (`keyTakeaways`, `decisions`), empty unless it is one. */
export function sectionList(detail: RecordingDetail, key: 'keyTakeaways' | 'decisions'): string[] {
  const list = detail.summary?.sections?.[key];
  return Array.isArray(list) ? list.map((entry) => (typeof entry === 'string' ? entry : String(entry))) : [];
}

/** The processing state shown beside the date; null for a ready recording. */
export function stateText(status: string): string | null {
  if (status === 'ready') return null;
  if (status === 'transcribing') return 'Transcribing...';
  if (status === 'summarizing') return 'Summarizing...';
  return status;
}

/** US English: short month, numeric day and year, numeric hour and two-digit minute. */
export function createdText(createdAt: string): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleString('en-US', {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}

/** The age of a comment in whole units, rounded down: "42s", "5m", "3h", "6d", else the date. */
export function commentAge(createdAt: string, now: number = Date.now()): string {
  const at = new Date(createdAt).getTime();
  if (Number.isNaN(at)) return '';
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d`;
  return new Date(at).toLocaleDateString();
}

export function authorName(comment: Comment): string {
  if (comment.deletedAt) return '[deleted]';
  return comment.author?.name || comment.author?.email || 'Someone';
}

/** The first letters of the name's blank-separated words, at most two, in capitals. */
export function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter((word) => word !== '')
    .slice(0, 2)
    // A word's first letter: "[deleted]" gives "D".
    .map((word) => (word.match(/[\p{L}\p{N}]/u)?.[0] ?? word[0]!).toUpperCase())
    .join('');
}

/** The entries of the thread: comments that answer no other comment, in the order received. */
export function threadEntries(comments: readonly Comment[]): Comment[] {
  return comments.filter((c) => !c.parentCommentId);
}

/** The count in the heading: comments that are not deleted. */
export function liveCount(comments: readonly Comment[]): number {
  return comments.filter((c) => !c.deletedAt).length;
}

export interface BodyPart {
  text: string;
  mention: boolean;
}

/** The body cut at its mentions (sorted by offset), each mention a marked stretch. */
export function bodyParts(body: string, mentions: readonly { offset: number; length: number }[] | null | undefined): BodyPart[] {
  const sorted = [...(mentions ?? [])]
    .filter((m) => Number.isInteger(m.offset) && Number.isInteger(m.length) && m.length > 0)
    .sort((a, b) => a.offset - b.offset);
  const parts: BodyPart[] = [];
  let at = 0;
  for (const m of sorted) {
    const start = Math.max(m.offset, at);
    const end = Math.min(m.offset + m.length, body.length);
    if (end <= start) continue;
    if (start > at) parts.push({ text: body.slice(at, start), mention: false });
    parts.push({ text: body.slice(start, end), mention: true });
    at = end;
  }
  if (at < body.length) parts.push({ text: body.slice(at), mention: false });
  return parts;
}

/**
 * The mention being typed: the last "@" before the cursor, when it starts the text or follows a blank or a
 * line break and no blank lies between it and the cursor. Null when there is none.
 */
export function mentionAt(text: string, cursor: number): { start: number; query: string } | null {
  const before = text.slice(0, cursor);
  const start = before.lastIndexOf('@');
  if (start === -1) return null;
  if (start > 0 && !/\s/.test(before[start - 1]!)) return null;
  const query = before.slice(start + 1);
  if (/\s/.test(query)) return null;
  return { start, query };
}

/** The audience members that match the query by name or e-mail, at most five. */
export function suggestions(audience: readonly AudienceMember[], query: string): AudienceMember[] {
  const q = query.toLowerCase();
  return audience
    .filter((m) => (m.name ?? '').toLowerCase().includes(q) || (m.email ?? '').toLowerCase().includes(q))
    .slice(0, 5);
}

export function shownName(member: AudienceMember): string {
  return member.name || member.email || '';
}

/**
 * Puts the chosen member in place of the "@" and the query: the text before the "@", "@" and the shown name,
 * one blank, then the rest after the query. Answers the new text, the mention and where the cursor goes.
 */
export function chooseMention(
  text: string,
  start: number,
  query: string,
  member: AudienceMember,
): { text: string; mention: Mention; cursor: number } {
  const name = shownName(member);
  const inserted = `@${name} `;
  const next = text.slice(0, start) + inserted + text.slice(start + 1 + query.length);
  return {
    text: next,
    mention: { offset: start, length: 1 + name.length, userId: member.userId, name },
    cursor: start + inserted.length,
  };
}

/** The title a rename sends, or null when nothing is to be sent (blank or unchanged). */
export function renameTitle(draft: string, current: string): string | null {
  const trimmed = draft.trim();
  return trimmed !== '' && trimmed !== current ? trimmed : null;
}

/**
 * What a post sends: the trimmed draft and its mentions, or null for a blank draft. Mentions count from the
 * draft's start, so the blanks trimmed off its front move them back by as much; a mention that no longer
 * lies inside the body is left out, as the service refuses one that does not.
 */
export function postedComment(draft: string, mentions: readonly Mention[]): { body: string; mentions: Mention[] } | null {
  const body = draft.trim();
  if (body === '') return null;
  const shift = draft.length - draft.trimStart().length;
  const moved = mentions
    .map((m) => ({ ...m, offset: m.offset - shift }))
    .filter((m) => m.offset >= 0 && m.offset + m.length <= body.length);
  return { body, mentions: moved };
}
