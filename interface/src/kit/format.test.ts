import { describe, expect, it } from 'vitest';
import type { Recording } from '../client/types';
import {
  ageText,
  ageWords,
  durationText,
  durationWords,
  entryIcon,
  entryImage,
  entryName,
  kindLabel,
  processingLabel,
  subtitle,
  trailingText,
} from './format';

const now = Date.parse('2026-12-16T12:00:00Z');
const before = (ms: number) => new Date(now - ms).toISOString();
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe('ageText', () => {
  it.each([
    [0, 'Just now'],
    [59 * S, 'Just now'],
    [-5 * M, 'Just now'],
    [M, '1m ago'],
    [59 * M + 59 * S, '59m ago'],
    [H, '1h ago'],
    [23 * H + 59 * M, '23h ago'],
    [24 * H, 'Yesterday'],
    [47 * H + 59 * M, 'Yesterday'],
    [48 * H, '2d ago'],
    [6 * D + 23 * H, '6d ago'],
  ])('%i ms ago -> %s', (ms, text) => {
    expect(ageText(before(ms), now)).toBe(text);
  });

  it('a week or more gives the short US date', () => {
    expect(ageText('2026-12-09T12:00:00Z', now)).toBe('Dec 9');
    expect(ageText('2025-03-02T12:00:00Z', now)).toBe('Mar 2');
  });

  it('an unreadable date gives no age', () => {
    expect(ageText('not a date', now)).toBe('');
  });
});

describe('durationText', () => {
  it.each<[number | null | undefined, string | null]>([
    [null, null],
    [undefined, null],
    [0, null],
    [-3, null],
    [Number.NaN, null],
    [7, '0:07'],
    [7.9, '0:07'],
    [59, '0:59'],
    [60, '1:00'],
    [750, '12:30'],
    [4500, '75:00'],
  ])('%s -> %s', (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });
});

function rec(change: Partial<Recording>): Recording {
  return {
    id: 'r',
    title: 't',
    type: 'upload',
    mediaType: null,
    status: 'ready',
    durationSeconds: 65,
    createdAt: before(2 * M),
    thumbnailUrl: null,
    audioUrl: null,
    ...change,
  };
}

describe('processing labels and the trailing text', () => {
  it.each([
    ['ready', null],
    ['transcribing', 'Transcribing'],
    ['summarizing', 'Summarizing'],
    ['uploading', 'Uploading'],
    ['failed', 'Failed'],
    ['queued', 'Processing'],
    ['', 'Processing'],
  ])('%j -> %s', (status, label) => {
    expect(processingLabel(status)).toBe(label);
  });

  it.each<[string, Partial<Recording>, string | null]>([
    ['a ready recording shows its duration', {}, '1:05'],
    ['one not ready shows its label instead', { status: 'transcribing' }, 'Transcribing'],
    ['an image has no duration', { mediaType: 'image', durationSeconds: 30 }, null],
    ['an image not ready shows its label', { mediaType: 'image', status: 'uploading' }, 'Uploading'],
    ['no duration', { durationSeconds: null }, null],
    ['zero duration', { durationSeconds: 0 }, null],
  ])('%s', (_name, change, text) => {
    expect(trailingText(rec(change))).toBe(text);
  });
});

describe('kind, icon and image of an entry', () => {
  it.each<[Partial<Recording>, string, string]>([
    [{ type: 'screenshot', mediaType: 'image' }, 'Screenshot', 'image'],
    [{ type: 'upload', mediaType: 'image' }, 'Screenshot', 'image'],
    [{ type: 'meeting', mediaType: 'video' }, 'Meeting', 'videocam'],
    [{ type: 'meeting', mediaType: null }, 'Meeting', 'groups'],
    [{ type: 'memo', mediaType: 'audio' }, 'Memo', 'mic'],
    [{ type: 'screen_recording', mediaType: 'video' }, 'Recording', 'videocam'],
    [{ type: 'upload', mediaType: 'document' }, 'Recording', 'audio_file'],
    [{ type: 'screenshot', mediaType: null }, 'Recording', 'audio_file'],
  ])('%j -> %s, %s', (change, kind, icon) => {
    expect(kindLabel(rec(change))).toBe(kind);
    expect(entryIcon(rec(change))).toBe(icon);
  });

  it.each<[Partial<Recording>, string | null]>([
    [{ thumbnailUrl: 'https://cdn/t.jpg', audioUrl: 'https://cdn/a.png', mediaType: 'image' }, 'https://cdn/t.jpg'],
    [{ audioUrl: 'https://cdn/a.png', mediaType: 'image' }, 'https://cdn/a.png'],
    [{ audioUrl: 'https://cdn/a.mp3', mediaType: 'audio' }, null],
    [{}, null],
  ])('image of %j', (change, image) => {
    expect(entryImage(rec(change))).toBe(image);
  });

  it('the line under the title is the kind and the age', () => {
    expect(subtitle(rec({ type: 'meeting' }), now)).toBe('Meeting · 2m ago');
    expect(subtitle(rec({ mediaType: 'image', createdAt: before(30 * H) }), now)).toBe('Screenshot · Yesterday');
  });
});

describe('the words an entry is read out with', () => {
  it.each([
    [30 * S, 'Just now'],
    [M, '1 minute ago'],
    [5 * M, '5 minutes ago'],
    [H, '1 hour ago'],
    [30 * H, 'Yesterday'],
    [2 * D, '2 days ago'],
    [8 * D, 'Dec 8'],
  ])('%i ms ago reads %j', (ms, words) => expect(ageWords(before(ms), now)).toBe(words));

  it.each<[number | null, string | null]>([
    [null, null],
    [0, null],
    [1, '1 second'],
    [59.9, '59 seconds'],
    [60, '1 minute'],
    [125, '2 minutes 5 seconds'],
  ])('a duration of %s s reads %j', (seconds, words) => expect(durationWords(seconds)).toBe(words));

  const entry = (change: Partial<Recording>): Recording =>
    ({ id: 'r', title: 'Whiteboard', type: 'memo', mediaType: 'audio', status: 'ready', durationSeconds: 65, createdAt: before(2 * D), ...change }) as Recording;
  it.each([
    [{ type: 'screenshot', mediaType: 'image' }, 'Whiteboard, Screenshot, 2 days ago'],
    [{}, 'Whiteboard, Memo, 1 minute 5 seconds, 2 days ago'],
    [{ status: 'transcribing', type: 'meeting' }, 'Whiteboard, Meeting, Transcribing, 2 days ago'],
    [{ durationSeconds: 0, createdAt: 'never' }, 'Whiteboard, Memo'],
  ] as [Partial<Recording>, string][])('%j is called %j', (change, name) => expect(entryName(entry(change), now)).toBe(name));
});
