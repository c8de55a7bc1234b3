// The home page without React: the recordings list (list.ts), the search with its results, the marks that
// show for a while after a share link was copied ("Copied!" only once it is on the clipboard) or a recording
// opened on the website, the clipboard upload of the More menu and the retry of a failed upload. A page left
// stops the list, the search and the marks' timers.
import type { Recording } from '../../client/types';
import { createController, type Controlled } from '../../kit/controller';
import { Search } from '../search';
import { createHomeList, type HomeList, type ListDeps } from './list';

export const COPIED_MARK_MS = 2_000;
export const OPENED_MARK_MS = 1_500;

export interface HomeState {
  /** The search's results while a search is shown, else null (the list shows). */
  results: Recording[] | null;
  copied: { id: string; ok: boolean } | null;
  opened: { id: string; action: 'play' | 'open' } | null;
}

export interface HomeDeps extends ListDeps {
  /** Copies a recording's share link; answers whether it is on the clipboard. */
  copyLink(id: string): Promise<boolean>;
  openWebsite(path: string): void;
  /** The More menu's clipboard upload; the list is read again after it. */
  uploadClipboard(refresh: () => void): Promise<unknown>;
  failedUploads: { retry(id: string): Promise<boolean> };
}

export interface HomeModel extends Controlled<HomeState> {
  list: HomeList;
  search(text: string): void;
  copyLink(r: Recording): void;
  openOnWebsite(r: Recording, action: 'play' | 'open'): void;
  uploadClipboard(): void;
  retryUpload(id: string): void;
}

export function createHome(deps: HomeDeps): HomeModel {
  const list = createHomeList(deps);
  let search: Search | null = null;
  const c = createController<HomeState>({ results: null, copied: null, opened: null }, () => {
    list.start();
    c.own(list.stop);
    search = new Search(
      (path) => deps.get(path),
      (results) => c.set({ results }),
    );
    c.own(() => {
      search?.dispose();
      search = null;
    });
  });

  /** Shows a mark for a while; a new mark of the same kind replaces it and starts its time again. */
  const showFor = <K extends 'copied' | 'opened'>(kind: K, value: HomeState[K], ms: number) => {
    if (!c.live()) return;
    c.set({ [kind]: value });
    c.after(kind, ms, () => c.set({ [kind]: null }));
  };

  return {
    list,
    ...c.controls,
    search: (text) => search?.change(text),
    copyLink(r) {
      void deps.copyLink(r.id).then((ok) => showFor('copied', { id: r.id, ok }, COPIED_MARK_MS));
    },
    openOnWebsite(r, action) {
      deps.openWebsite(`recordings/${encodeURIComponent(r.id)}`);
      showFor('opened', { id: r.id, action }, OPENED_MARK_MS);
    },
    uploadClipboard() {
      void deps.uploadClipboard(() => list.refresh());
    },
    retryUpload(id) {
      void deps.failedUploads.retry(id).then((ok) => ok && list.refresh());
    },
  };
}
