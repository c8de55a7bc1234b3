// The home page's recordings list without React: the filter, the pages read from the service, the 15-second
// refresh and the refresh on "tallowick-recordings-changed". Only the newest read of the first page may set the
// list, so a late answer for the tab before (or for a refresh asked before a tab was chosen) never replaces
// the list of the tab shown; a "Load more" answer counts only while no first page was asked for since.
import type { Recording } from '../../client/types';
import { RECORDINGS_CHANGED_EVENT } from '../../lib/recordingsChanged';
import { createController, type Controlled } from '../../kit/controller';
import { serviceFailureText } from '../../kit/errors';
import { appendPage, listPath, readPage, type FilterKey } from '../filters';

export const LIST_REFRESH_MS = 15_000;

export interface ListError {
  text: string;
  /** What "Retry" reads again: the first page, or the next one. */
  retry: 'first' | 'more';
}

export interface ListState {
  filter: FilterKey;
  recordings: Recording[];
  /** The filter the shown recordings were read for, null before any answer. */
  shownFilter: FilterKey | null;
  loading: boolean;
  loadingMore: boolean;
  hasMore: boolean;
  error: ListError | null;
}

export interface ListDeps {
  get<T>(path: string): Promise<T>;
  /** Every list the service answered (the failed uploads are reconciled with it). */
  onListed?(recordings: readonly Recording[]): void;
  /** The window that sends "tallowick-recordings-changed"; none in tests that do not need it. */
  events?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
}

/** Its start reads the first page for "all" and arms the refresh. */
export interface HomeList extends Controlled<ListState> {
  choose(filter: FilterKey): void;
  refresh(): void;
  loadMore(): void;
  retry(): void;
}

export const INITIAL_LIST: ListState = {
  filter: 'all',
  recordings: [],
  shownFilter: null,
  loading: true,
  loadingMore: false,
  hasMore: false,
  error: null,
};

export function listErrorText(error: unknown, retry: ListError['retry']): string {
  const what = retry === 'more' ? "Couldn't load more recordings" : "Couldn't load your recordings";
  const why = serviceFailureText(error);
  return why ? `${what}: ${why}` : `${what}.`;
}

export function createHomeList(deps: ListDeps): HomeList {
  const c = createController(INITIAL_LIST, () => {
    readFirst();
    c.every('refresh', LIST_REFRESH_MS, refresh);
    if (deps.events) c.listen(deps.events, RECORDINGS_CHANGED_EVENT, refresh);
  });
  const set = c.set;

  // Every read of a first page takes a new number; an answer counts only while its number is the newest.
  let firstRead = 0;
  let moreRead = 0;
  let nextOffset = 0;

  const read = async (filter: FilterKey, offset: number) => {
    const first = offset === 0 ? ++firstRead : firstRead;
    const more = offset === 0 ? moreRead : ++moreRead;
    const current = () => c.live() && first === firstRead && (offset === 0 || more === moreRead);
    let answer: { recordings?: Recording[] | null } | null;
    try {
      answer = await deps.get<{ recordings?: Recording[] | null }>(listPath(filter, offset));
    } catch (error) {
      if (!current()) return;
      if (offset !== 0) {
        set({ loadingMore: false, error: { text: listErrorText(error, 'more'), retry: 'more' } });
        return;
      }
      // A refresh that fails keeps the list it would have replaced; a list of another tab is not shown
      // under this one.
      const keep = c.get().shownFilter === filter;
      nextOffset = keep ? nextOffset : 0;
      set({
        loading: false,
        loadingMore: false,
        error: { text: listErrorText(error, 'first'), retry: 'first' },
        ...(keep ? {} : { recordings: [], hasMore: false, shownFilter: filter }),
      });
      return;
    }
    if (!current()) return;
    const page = readPage(filter, offset, answer?.recordings);
    nextOffset = page.nextOffset;
    deps.onListed?.(answer?.recordings ?? []);
    set({
      recordings: offset === 0 ? page.shown : appendPage(c.get().recordings, page.shown),
      shownFilter: filter,
      hasMore: page.hasMore,
      loading: false,
      loadingMore: false,
      error: null,
    });
  };

  const readFirst = () => {
    // A first page read now makes a "Load more" under way out of date.
    if (c.get().loadingMore) set({ loadingMore: false });
    void read(c.get().filter, 0);
  };
  const refresh = () => {
    if (c.live()) readFirst();
  };

  const loadMore = () => {
    if (!c.live()) return;
    set({ loadingMore: true, error: null });
    void read(c.get().filter, nextOffset);
  };

  return {
    ...c.controls,
    choose(filter) {
      if (!c.live()) return;
      set({ filter, loading: true, error: null });
      readFirst();
    },
    refresh,
    loadMore,
    retry() {
      const { error } = c.get();
      if (!c.live() || !error) return;
      if (error.retry === 'more') {
        loadMore();
        return;
      }
      set({ error: null, loading: c.get().recordings.length === 0 });
      readFirst();
    },
  };
}
