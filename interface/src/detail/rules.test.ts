import { describe, expect, it } from 'vitest';
import type { Recording } from '../client/types';
import {
  bodyParts,
  chooseMention,
  commentAge,
  initials,
  mentionAt,
  postedComment,
  renameTitle,
  sectionList,
  shortSummary,
  suggestions,
  type RecordingDetail,
} from './rules';

const recording = { id: 'r1', title: 'T', status: 'ready' } as Recording;
const detail = (summary: RecordingDetail['summary']): RecordingDetail => ({ recording, summary });

describe('summary fallbacks', () => {
  it.each([
    ['no summary', undefined, '', 0],
    ['null summary', null, '', 0],
    ['no sections, content', { content: 'From content' }, 'From content', 0],
    ['tldr first', { sections: { tldr: 'Short', summary: 'Long' }, content: 'C' }, 'Short', 0],
    ['summary without tldr', { sections: { summary: 'Long', keyTakeaways: ['a', 'b'] } }, 'Long', 2],
    ['empty tldr falls through', { sections: { tldr: '', summary: '' }, content: 'C' }, 'C', 0],
    ['takeaways not a list', { sections: { keyTakeaways: 'a, b' } }, '', 0],
  ])('%s', (_name, summary, tldr, takeaways) => {
    expect(shortSummary(detail(summary))).toBe(tldr);
    expect(sectionList(detail(summary), 'keyTakeaways')).toHaveLength(takeaways);
    expect(sectionList(detail(summary), 'decisions')).toEqual([]);
  });
});

describe('comment ages and initials', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  it.each([
    [0, '0s'],
    [59, '59s'],
    [60, '1m'],
    [3599, '59m'],
    [3600, '1h'],
    [86_399, '23h'],
    [86_400, '1d'],
    [7 * 86_400 - 1, '6d'],
  ])('%i s ago reads %s', (seconds, text) => {
    expect(commentAge(new Date(now - seconds * 1000).toISOString(), now)).toBe(text);
  });
  it('a week or more reads as the date', () => {
    const at = new Date(now - 7 * 86_400_000);
    expect(commentAge(at.toISOString(), now)).toBe(at.toLocaleDateString());
  });
  it.each([
    ['Ann Lee Smith', 'AL'],
    ['  sam   ', 'S'],
    ['ann@example.test', 'A'],
    ['[deleted]', 'D'],
    ['(Ann) -', 'A-'],
  ])('%s -> %s', (name, text) => expect(initials(name)).toBe(text));
});

describe('mention bodies', () => {
  it('marks the mentions in offset order; the rest is plain', () => {
    expect(bodyParts('hi @Sam and @Ann!', [{ offset: 12, length: 4 }, { offset: 3, length: 4 }])).toEqual([
      { text: 'hi ', mention: false },
      { text: '@Sam', mention: true },
      { text: ' and ', mention: false },
      { text: '@Ann', mention: true },
      { text: '!', mention: false },
    ]);
  });
  it('a mention past the end or overlapping another is cut to what exists', () => {
    expect(bodyParts('@Sam', [{ offset: 0, length: 4 }, { offset: 2, length: 9 }])).toEqual([{ text: '@Sam', mention: true }]);
    expect(bodyParts('plain', null)).toEqual([{ text: 'plain', mention: false }]);
  });
});

const audience = [
  { userId: 'u1', name: 'Sam Lee', email: 'sam@x.test' },
  { userId: 'u2', name: null, email: 'ann@x.test' },
  { userId: 'u3', name: 'Sasha', email: 'sasha@x.test' },
  { userId: 'u4', name: 'Bo', email: 'bo@x.test' },
  { userId: 'u5', name: 'Cy', email: 'cy@x.test' },
  { userId: 'u6', name: 'Di', email: 'di@x.test' },
];

describe('the mention being typed', () => {
  it.each([
    ['@ at the start', '@', 1, { start: 0, query: '' }],
    ['after a blank', 'hi @sa', 6, { start: 3, query: 'sa' }],
    ['after a line break', 'hi\n@b', 5, { start: 3, query: 'b' }],
    ['inside a word (an e-mail address)', 'mail sam@x', 10, null],
    ['a blank after the query', 'hi @sam lee', 11, null],
    ['cursor before the @', 'hi @sam', 2, null],
    ['no @', 'hello', 5, null],
  ])('%s', (_name, text, cursor, expected) => {
    expect(mentionAt(text, cursor)).toEqual(expected);
  });

  it('an empty query lists the first five members; a query matches name or e-mail, case-blind', () => {
    expect(suggestions(audience, '').map((m) => m.userId)).toEqual(['u1', 'u2', 'u3', 'u4', 'u5']);
    expect(suggestions(audience, 'SA').map((m) => m.userId)).toEqual(['u1', 'u3']);
    expect(suggestions(audience, 'ann').map((m) => m.userId)).toEqual(['u2']);
  });

  it('choosing a member for a two-letter query mid-sentence replaces "@" and the letters only', () => {
    const text = 'Thanks @sa for the notes';
    const at = mentionAt(text, 10)!;
    expect(at).toEqual({ start: 7, query: 'sa' });
    const chosen = chooseMention(text, at.start, at.query, audience[0]!);
    expect(chosen.text).toBe('Thanks @Sam Lee  for the notes');
    expect(chosen.mention).toEqual({ offset: 7, length: 8, userId: 'u1', name: 'Sam Lee' });
    expect(chosen.cursor).toBe(16);
    expect(chooseMention('@', 0, '', audience[1]!).text).toBe('@ann@x.test ');
  });
});

describe('posting and renaming', () => {
  it('a post trims the draft and moves the mentions by the blanks trimmed off its front', () => {
    const m = { offset: 2, length: 4, userId: 'u1', name: 'Sam' };
    expect(postedComment('  @Sam hi  ', [m])).toEqual({ body: '@Sam hi', mentions: [{ ...m, offset: 0 }] });
    expect(postedComment(' \n ', [m])).toBeNull();
  });
  it.each([
    ['   ', 'Old', null],
    ['Old', 'Old', null],
    ['  Old  ', 'Old', null],
    ['  New  ', 'Old', 'New'],
  ])('rename %j of %j sends %j', (draft, current, sent) => expect(renameTitle(draft, current)).toBe(sent));
});
