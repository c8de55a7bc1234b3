import { describe, expect, it } from 'vitest';
import type { Recording } from '../client/types';
import { appendPage, FILTERS, listPath, pageSize, readPage, type FilterKey } from './filters';

function rec(id: string, type: string, mediaType: string | null): Recording {
  return {
    id,
    title: id,
    type,
    mediaType,
    status: 'ready',
    durationSeconds: 10,
    createdAt: '2026-12-01T10:00:00Z',
    thumbnailUrl: null,
    audioUrl: null,
  };
}

const kinds: Recording[] = [
  rec('audio-memo', 'memo', 'audio'),
  rec('plain-meeting', 'meeting', null),
  rec('plain-upload', 'upload', null),
  rec('plain-screenshot', 'screenshot', null),
  rec('image', 'screenshot', 'image'),
  rec('doc', 'upload', 'document'),
  rec('video', 'screen_recording', 'video'),
  rec('audio-screenshot', 'screenshot', 'audio'),
];

describe('filters', () => {
  it('come in their order with their labels', () => {
    expect(FILTERS.map((f) => [f.key, f.label])).toEqual([
      ['all', 'All'],
      ['recordings', 'Recordings'],
      ['meetings', 'Meetings'],
      ['docs', 'Docs'],
      ['videos', 'Videos'],
      ['screenshots', 'Screenshots'],
    ]);
  });

  it.each<[FilterKey, string, string[]]>([
    ['all', 'recordings?limit=11&offset=0', kinds.map((r) => r.id)],
    ['recordings', 'recordings?limit=31&offset=0', ['audio-memo', 'plain-meeting', 'plain-upload', 'audio-screenshot']],
    ['meetings', 'recordings?limit=11&offset=0&type=meeting', kinds.map((r) => r.id)],
    ['docs', 'recordings?limit=31&offset=0', ['doc']],
    ['videos', 'recordings?limit=31&offset=0', ['video']],
    ['screenshots', 'recordings?limit=11&offset=0&type=screenshot', kinds.map((r) => r.id)],
  ])('%s sends %j and keeps %j', (key, path, kept) => {
    expect(listPath(key, 0)).toBe(path);
    expect(readPage(key, 0, kinds).shown.map((r) => r.id)).toEqual(kept);
  });

  it('later pages carry their offset', () => {
    expect(listPath('meetings', 20)).toBe('recordings?limit=11&offset=20&type=meeting');
    expect(listPath('docs', 7)).toBe('recordings?limit=31&offset=7');
  });
});

describe('paging', () => {
  const audios = (n: number, from = 0) => Array.from({ length: n }, (_, i) => rec(`a${from + i}`, 'memo', 'audio'));
  const images = (n: number, from = 0) => Array.from({ length: n }, (_, i) => rec(`i${from + i}`, 'screenshot', 'image'));

  it.each<[string, FilterKey, number, Recording[], number, boolean, number]>([
    // name, filter, offset, answer, shown, has more, next offset
    ['no answer', 'all', 0, [], 0, false, 0],
    ['10 without a client filter', 'all', 0, audios(10), 10, false, 10],
    ['11 without a client filter', 'all', 0, audios(11), 10, true, 10],
    ['from offset 10', 'meetings', 10, audios(11), 10, true, 20],
    ['10 matching of 31', 'recordings', 0, [...audios(10), ...images(21)], 10, false, 10],
    ['11 matching of 31', 'recordings', 0, [...audios(11), ...images(20)], 10, true, 10],
    ['3 matching', 'videos', 0, audios(3), 0, false, 3],
  ])('%s', (_name, key, offset, answer, shown, hasMore, next) => {
    const page = readPage(key, offset, answer);
    expect(page.shown).toHaveLength(shown);
    expect(page.hasMore).toBe(hasMore);
    expect(page.nextOffset).toBe(next);
  });

  it('a missing list reads as empty', () => {
    expect(readPage('all', 0, undefined)).toEqual({ shown: [], hasMore: false, nextOffset: 0 });
    expect(readPage('docs', 0, null)).toEqual({ shown: [], hasMore: false, nextOffset: 0 });
  });

  it('with a client filter the next page starts after the last entry shown, so none comes twice', () => {
    // Matches every third entry: the tenth one is entry 27 of the service's list.
    const service = Array.from({ length: 90 }, (_, i) => (i % 3 === 0 ? rec(`a${i}`, 'memo', 'audio') : rec(`i${i}`, 'x', 'image')));
    const fetch = (offset: number) => service.slice(offset, offset + pageSize('recordings') + 1);
    const first = readPage('recordings', 0, fetch(0));
    expect(first.shown.at(-1)?.id).toBe('a27');
    expect(first.nextOffset).toBe(28);
    const second = readPage('recordings', first.nextOffset, fetch(first.nextOffset));
    const ids = appendPage(first.shown, second.shown).map((r) => r.id);
    expect(ids).toEqual(Array.from({ length: 20 }, (_, i) => `a${i * 3}`));
  });

  it('appending leaves out entries already shown', () => {
    const shown = audios(3);
    expect(appendPage(shown, [...audios(2, 2), ...audios(1, 9)]).map((r) => r.id)).toEqual(['a0', 'a1', 'a2', 'a3', 'a9']);
  });
});
