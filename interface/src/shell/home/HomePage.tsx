// The home page: actions, and the recordings of the signed-in user with search, filters and paging.
import { useCallback, useEffect, useRef, useState, type Ref } from 'react';
import { api } from '../../client/api';
import type { Recording, User } from '../../client/types';
import { openWebsitePage } from '../../client/website';
import { UpdateBanner } from '../../auth/UpdateBanner';
import { UpcomingList } from '../../notetaker/UpcomingList';
import { DictationBanner } from '../../dictation/DictationBanner';
import { uploadClipboard } from '../../recording/clipboardRoad';
import { useNativeApi } from '../../lib/native';
import { RECORDINGS_CHANGED_EVENT } from '../../lib/recordingsChanged';
import { appendPage, FILTERS, listPath, readPage, type FilterKey } from '../filters';
import type { PageId } from '../pages';
import { Search } from '../search';
import { copyShareLink } from '../share';
import { CenteredSpinner, Icon, IconButton, ScrollArea, Spinner } from '../ui';
import type { ScreenPermission } from '../useScreenPermission';
import { AutoCapturePanel } from '../../meetings/AutoCapturePanel';
import { TestCaptureButton, TestCaptureMessage, useTestCapture } from '../../meetings/TestCapture';
import { MoreMenu, moreMenuGroups } from './MoreMenu';
import { RecordingItem } from './RecordingItem';
import { ScreenPermissionBanner } from './ScreenPermissionBanner';

export const LIST_REFRESH_MS = 15_000;
export const COPIED_MARK_MS = 2_000;
export const OPENED_MARK_MS = 1_500;
export { RECORDINGS_CHANGED_EVENT };

export interface HomePageProps {
  user: User;
  navigate: (page: PageId) => void;
  viewRecording: (id: string) => void;
  screenPermission: ScreenPermission;
}

interface ListAnswer {
  recordings?: Recording[] | null;
}

const openQuietly = (path: string) => {
  openWebsitePage(path).catch(() => {});
};

export function HomePage({ user, navigate, viewRecording, screenPermission }: HomePageProps) {
  const native = useNativeApi();
  const [recordings, setRecordings] = useState<Recording[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadingMore, setLoadingMore] = useState(false);
  const [hasMore, setHasMore] = useState(false);
  const [filter, setFilter] = useState<FilterKey>('all');
  const [searchText, setSearchText] = useState('');
  const [results, setResults] = useState<Recording[] | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [copied, setCopied] = useState<{ id: string; ok: boolean } | null>(null);
  const [opened, setOpened] = useState<{ id: string; action: 'play' | 'open' } | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const testCapture = useTestCapture();

  const alive = useRef(false);
  const filterRef = useRef<FilterKey>('all');
  const nextOffset = useRef(0);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const openedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const search = useRef<Search | null>(null);
  const moreButton = useRef<HTMLButtonElement>(null);

  const read = useCallback(async (key: FilterKey, offset: number) => {
    try {
      const answer = await api.get<ListAnswer>(listPath(key, offset));
      if (!alive.current) return;
      const page = readPage(key, offset, answer?.recordings);
      setRecordings((shown) => (offset === 0 ? page.shown : appendPage(shown, page.shown)));
      setHasMore(page.hasMore);
      nextOffset.current = page.nextOffset;
    } catch {
      if (!alive.current) return;
      if (offset === 0) {
        setRecordings([]);
        setHasMore(false);
        nextOffset.current = 0;
      }
    } finally {
      if (alive.current) {
        setLoading(false);
        setLoadingMore(false);
      }
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    const refresh = () => void read(filterRef.current, 0);
    void read(filterRef.current, 0);
    const timer = setInterval(refresh, LIST_REFRESH_MS);
    window.addEventListener(RECORDINGS_CHANGED_EVENT, refresh);
    const s = new Search((path) => api.get<ListAnswer>(path), setResults);
    search.current = s;
    return () => {
      alive.current = false;
      clearInterval(timer);
      window.removeEventListener(RECORDINGS_CHANGED_EVENT, refresh);
      s.dispose();
      search.current = null;
      for (const timer of [copiedTimer, openedTimer]) {
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = null;
      }
    };
  }, [read]);

  const chooseFilter = (key: FilterKey) => {
    filterRef.current = key;
    setFilter(key);
    setLoading(true);
    void read(key, 0);
  };

  const loadMore = () => {
    setLoadingMore(true);
    void read(filterRef.current, nextOffset.current);
  };

  const changeSearch = (text: string) => {
    setSearchText(text);
    search.current?.change(text);
  };

  /** Shows a mark for a while; a new mark of the same kind replaces it and starts its time again. */
  const showFor = <T,>(
    timer: { current: ReturnType<typeof setTimeout> | null },
    set: (value: T | null) => void,
    value: T,
    ms: number,
  ) => {
    if (!alive.current) return;
    if (timer.current !== null) clearTimeout(timer.current);
    set(value);
    timer.current = setTimeout(() => {
      timer.current = null;
      set(null);
    }, ms);
  };

  const copyLink = (r: Recording) => {
    const write = async (text: string) => (await native.loadClipboard()).writeText(text);
    // The mark tells what happened: "Copied!" only once the link is on the clipboard.
    void copyShareLink(r.id, write).then((ok) => showFor(copiedTimer, setCopied, { id: r.id, ok }, COPIED_MARK_MS));
  };

  const openOnWebsite = (r: Recording, action: 'play' | 'open') => {
    openQuietly(`recordings/${encodeURIComponent(r.id)}`);
    showFor(openedTimer, setOpened, { id: r.id, action }, OPENED_MARK_MS);
  };

  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const uploadFromClipboard = () => {
    setMenuOpen(false);
    void uploadClipboard({
      read: () => navigator.clipboard.read(),
      writeText: (text) => navigator.clipboard.writeText(text),
      alert: (message) => window.alert(message),
      refresh: () => {
        if (alive.current) void read(filterRef.current, 0);
      },
    });
  };
  const menuGroups = moreMenuGroups({ navigate, openWebsite: openQuietly, uploadClipboard: uploadFromClipboard });

  const searching = results !== null;
  const listed = searching ? results : recordings;

  return (
    <section data-page="home" className="flex min-h-0 flex-1 flex-col">
      <header className="flex h-14 shrink-0 items-center gap-2.5 border-b border-border px-4">
        <img
          src="/tallowick-logo.png"
          alt=""
          className="size-6 rounded-md"
          onError={(event) => {
            event.currentTarget.hidden = true;
          }}
        />
        <h1 className="min-w-0 flex-1 truncate font-display text-base font-bold tracking-tight">Tallowick AI</h1>
        <TestCaptureButton onClick={testCapture.run} />
        <IconButton icon="settings" label="Open settings" onClick={() => openQuietly('settings')} />
      </header>

      <ScrollArea>
        <div className="mx-auto flex w-full max-w-2xl flex-col gap-3 px-4 pt-4 pb-6">
          {testCapture.message && (
            <TestCaptureMessage message={testCapture.message} onDismiss={testCapture.dismiss} />
          )}
          <UpdateBanner />
          {screenPermission === 'denied' && <ScreenPermissionBanner />}
          <AutoCapturePanel />
          <DictationBanner />

          <div className="relative grid grid-cols-4 gap-2">
            <ActionTile icon="mic" label="Record" onClick={() => navigate('record-audio')} primary />
            <ActionTile icon="desktop_windows" label="Screen" onClick={() => navigate('record-screen')} />
            <ActionTile icon="upload_file" label="Upload" onClick={() => navigate('upload')} />
            <ActionTile
              icon="more_horiz"
              label="More"
              onClick={() => setMenuOpen((open) => !open)}
              expanded={menuOpen}
              buttonRef={moreButton}
            />
            {menuOpen && <MoreMenu groups={menuGroups} onClose={closeMenu} anchor={moreButton} />}
          </div>

          <UpcomingList
            botAutoJoinEnabled={Boolean(user.botAutoJoinEnabled)}
            limit={3}
            compact
            onSeeMore={() => navigate('send-notetaker')}
          />
          <div className="mt-2 flex flex-col gap-2.5">
            <label className="flex h-10 items-center gap-2 rounded-xl border border-transparent bg-bg-muted px-3 text-text-muted transition-colors focus-within:border-border focus-within:bg-bg">
              <Icon name="search" size={18} />
              <input
                type="text"
                value={searchText}
                onChange={(event) => changeSearch(event.target.value)}
                placeholder="Search recordings"
                aria-label="Search recordings"
                className="min-w-0 flex-1 bg-transparent text-sm text-text outline-none placeholder:text-text-muted"
              />
              {searchText !== '' && (
                <button
                  type="button"
                  aria-label="Clear search"
                  onClick={() => changeSearch('')}
                  className="inline-flex size-6 items-center justify-center rounded-full hover:bg-bg-muted hover:text-text"
                >
                  <Icon name="close" size={16} />
                </button>
              )}
            </label>

            <div className="flex items-baseline justify-between pt-1">
              <h2 className="font-display text-[15px] font-bold tracking-tight">
                {searching ? `Results (${results.length})` : 'Recent'}
              </h2>
              <button
                type="button"
                onClick={() => openQuietly('library')}
                className="text-xs font-semibold text-primary hover:underline"
              >
                Library →
              </button>
            </div>

            {!searching && (
              <div role="tablist" className="-mx-4 flex gap-1 overflow-x-auto px-4 pb-0.5 [scrollbar-width:none]">
                {FILTERS.map((f) => (
                  <button
                    key={f.key}
                    type="button"
                    role="tab"
                    aria-selected={filter === f.key}
                    onClick={() => chooseFilter(f.key)}
                    className={`h-7 shrink-0 rounded-full px-2.5 text-xs font-medium transition-colors ${
                      filter === f.key
                        ? 'bg-text text-bg'
                        : 'bg-bg-muted text-text-secondary hover:bg-border hover:text-text'
                    }`}
                  >
                    {f.label}
                  </button>
                ))}
              </div>
            )}

            {loading ? (
              <div className="flex py-10">
                <CenteredSpinner />
              </div>
            ) : recordings.length === 0 ? (
              <Welcome />
            ) : (
              <ul className="-mx-2 flex flex-col">
                {listed.map((r) => (
                  <RecordingItem
                    key={r.id}
                    recording={r}
                    hovered={hovered === r.id}
                    copied={copied?.id === r.id ? copied.ok : null}
                    opened={opened?.id === r.id ? opened.action : null}
                    onHover={(on) => setHovered((current) => (on ? r.id : current === r.id ? null : current))}
                    onOpen={() => viewRecording(r.id)}
                    onLink={() => copyLink(r)}
                    onPlay={() => openOnWebsite(r, 'play')}
                    onOpenOnWebsite={() => openOnWebsite(r, 'open')}
                  />
                ))}
              </ul>
            )}

            {hasMore && !searching && !loading && (
              <button
                type="button"
                onClick={loadMore}
                disabled={loadingMore}
                className="flex h-9 items-center justify-center gap-2 rounded-xl border border-border text-xs font-semibold text-text-secondary transition-colors hover:bg-bg-muted disabled:opacity-70"
              >
                {loadingMore && <Spinner size={14} />}
                {loadingMore ? 'Loading...' : 'Load more'}
              </button>
            )}
          </div>
        </div>
      </ScrollArea>
    </section>
  );
}

function ActionTile({
  icon,
  label,
  onClick,
  primary,
  expanded,
  buttonRef,
}: {
  icon: string;
  label: string;
  onClick: () => void;
  primary?: boolean;
  expanded?: boolean;
  buttonRef?: Ref<HTMLButtonElement>;
}) {
  return (
    <button
      ref={buttonRef}
      type="button"
      onClick={onClick}
      aria-expanded={expanded}
      className={`flex h-[76px] flex-col items-center justify-center gap-1.5 rounded-2xl text-xs font-semibold transition ${
        primary
          ? 'bg-primary text-white shadow-[0_6px_16px_-6px_var(--primary)] hover:brightness-110'
          : `border border-border bg-bg-surface text-text hover:bg-bg-muted ${expanded ? 'bg-bg-muted' : ''}`
      }`}
    >
      <Icon name={icon} size={24} className={primary ? '' : 'text-primary'} />
      {label}
    </button>
  );
}

function Welcome() {
  return (
    <div className="flex flex-col items-center px-6 py-10 text-center">
      <span className="flex size-14 items-center justify-center rounded-2xl bg-primary-soft text-primary">
        <Icon name="graphic_eq" size={28} />
      </span>
      <p className="mt-4 font-display text-base font-bold tracking-tight text-text">Welcome to Tallowick AI!</p>
      <p className="mt-1.5 max-w-72 text-sm leading-relaxed text-text-muted">
        Record audio, capture your screen, take screenshots, or upload files to get started.
      </p>
    </div>
  );
}
