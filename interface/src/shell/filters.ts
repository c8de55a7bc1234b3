// The filters of the home list and the arithmetic of its pages.
import type { Recording } from '../client/types';

export type FilterKey = 'all' | 'recordings' | 'meetings' | 'docs' | 'videos' | 'screenshots';

interface Filter {
  key: FilterKey;
  label: string;
  /** The `type` sent to the service, if any. */
  sends?: string;
  /** Which recordings are kept on the client, if the filter keeps only some. */
  keeps?: (r: Recording) => boolean;
}

export const FILTERS: readonly Filter[] = [
  { key: 'all', label: 'All' },
  {
    key: 'recordings',
    label: 'Recordings',
    keeps: (r) => r.mediaType === 'audio' || (r.mediaType == null && r.type !== 'screenshot'),
  },
  { key: 'meetings', label: 'Meetings', sends: 'meeting' },
  { key: 'docs', label: 'Docs', keeps: (r) => r.mediaType === 'document' },
  { key: 'videos', label: 'Videos', keeps: (r) => r.mediaType === 'video' },
  { key: 'screenshots', label: 'Screenshots', sends: 'screenshot' },
];

/** Entries shown per page. */
export const SHOWN_PER_PAGE = 10;

function filterOf(key: FilterKey): Filter {
  return FILTERS.find((f) => f.key === key) ?? FILTERS[0];
}

/** Page size: more is fetched when the client throws some away. */
export function pageSize(key: FilterKey): number {
  return filterOf(key).keeps ? 30 : SHOWN_PER_PAGE;
}

/** The service path of one page of the list: one more than the page size tells whether more exist. */
export function listPath(key: FilterKey, offset: number): string {
  const f = filterOf(key);
  let path = `recordings?limit=${pageSize(key) + 1}&offset=${offset}`;
  if (f.sends) path += `&type=${encodeURIComponent(f.sends)}`;
  return path;
}

export interface PageResult {
  /** The entries to show from this page. */
  shown: Recording[];
  hasMore: boolean;
  /** Where the next page starts on the service: just past the last entry this page used. */
  nextOffset: number;
}

/** What one answered page gives, read from `offset`. */
export function readPage(key: FilterKey, offset: number, fetched: Recording[] | null | undefined): PageResult {
  const all = fetched ?? [];
  const keeps = filterOf(key).keeps;
  if (!keeps) {
    const shown = all.slice(0, SHOWN_PER_PAGE);
    return { shown, hasMore: all.length > SHOWN_PER_PAGE, nextOffset: offset + shown.length };
  }
  const shown: Recording[] = [];
  let used = all.length;
  let matched = 0;
  for (let i = 0; i < all.length; i++) {
    if (!keeps(all[i])) continue;
    matched++;
    if (shown.length < SHOWN_PER_PAGE) {
      shown.push(all[i]);
      if (shown.length === SHOWN_PER_PAGE) used = i + 1;
    }
  }
  return { shown, hasMore: matched > SHOWN_PER_PAGE, nextOffset: offset + used };
}

/** Appends a later page, leaving out entries already shown (the list may shift while it is read). */
export function appendPage(current: Recording[], more: Recording[]): Recording[] {
  const seen = new Set(current.map((r) => r.id));
  return current.concat(more.filter((r) => !seen.has(r.id)));
}
