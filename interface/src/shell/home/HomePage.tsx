// The home page: actions, and the recordings of the signed-in user with search, filters and paging, drawn from
// the page's state (home.ts, list.ts).
import { Suspense, useCallback, useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent, type Ref } from 'react';
import { api } from '../../client/api';
import type { Recording, User } from '../../client/types';
import { openWebsitePage } from '../../client/website';
import { UpdateBanner } from '../../auth/UpdateBanner';
import { UpcomingList } from '../../notetaker/UpcomingList';
import { DictationBanner } from '../../dictation/DictationBanner';
import { uploadClipboard } from '../../recording/clipboardRoad';
import { useNativeApi } from '../../lib/native';
import { RECORDINGS_CHANGED_EVENT } from '../../lib/recordingsChanged';
import { WEBSITE_DOMAIN } from '../../client/settings';
import { failedUploads, keptText, type FailedUpload } from '../../uploads/failedUploads';
import { recovered } from '../../recording/recovered';
import { useDictationStatus } from '../../dictation/useDictation';
import { hotkeyLabel } from '../../dictation/text';
import { FILTERS } from '../filters';
import type { PageId } from '../../kit/pages';
import { copyShareLink } from '../../kit/share';
import { lazyNamed } from '../../kit/lazy';
import { CenteredSpinner, Icon, ScrollArea, Spinner } from '../../kit/ui';
import { useController } from '../../kit/useController';
import type { ScreenPermission } from '../useScreenPermission';
import { AutoCapturePanel } from '../../meetings/AutoCapturePanel';
import { TestCaptureButton, TestCaptureMessage, useTestCapture } from '../../meetings/TestCapture';
import { COPIED_MARK_MS, createHome, OPENED_MARK_MS } from './home';
import { LIST_REFRESH_MS } from './list';
import { MoreMenu, moreMenuGroups, shortcutRows, signOutEntry } from './MoreMenu';
import { RecordingItem, type FailedRow } from './RecordingItem';
import { RecoveredItem } from './RecoveredItem';

// Shown only while the permission is missing.
const ScreenPermissionBanner = lazyNamed(() => import('./ScreenPermissionBanner'), 'ScreenPermissionBanner');

export { COPIED_MARK_MS, LIST_REFRESH_MS, OPENED_MARK_MS, RECORDINGS_CHANGED_EVENT };

export interface HomePageProps {
  user: User;
  signOut: () => void;
  navigate: (page: PageId) => void;
  viewRecording: (id: string) => void;
  screenPermission: ScreenPermission;
}

const openQuietly = (path: string) => {
  openWebsitePage(path).catch(() => {});
};

export function HomePage({ user, signOut, navigate, viewRecording, screenPermission }: HomePageProps) {
  const native = useNativeApi();
  const [{ results, copied, opened }, home] = useController(() =>
    createHome({
      get: (path) => api.get(path),
      onListed: (listed) => failedUploads.reconcile(listed),
      events: window,
      copyLink: (id) => copyShareLink(id, async (text) => (await native.loadClipboard()).writeText(text)),
      openWebsite: openQuietly,
      uploadClipboard: (refresh) =>
        uploadClipboard({
          read: () => navigator.clipboard.read(),
          writeText: (text) => navigator.clipboard.writeText(text),
          alert: (message) => window.alert(message),
          refresh,
          failedUploads,
        }),
      failedUploads,
    }),
  );
  const list = home.list;
  const shown = useSyncExternalStore(list.subscribe, list.state);
  const failed = useSyncExternalStore(failedUploads.subscribe, failedUploads.list);
  const recoveredEntries = useSyncExternalStore(recovered.subscribe, recovered.list);
  useEffect(() => recovered.start(), []);
  const dictation = useDictationStatus();
  const [searchText, setSearchText] = useState('');
  const [hovered, setHovered] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState<'more' | 'settings' | null>(null);
  const testCapture = useTestCapture();

  const moreButton = useRef<HTMLButtonElement>(null);
  const settingsButton = useRef<HTMLButtonElement>(null);

  const changeSearch = (text: string) => {
    setSearchText(text);
    home.search(text);
  };
  const copyLink = home.copyLink;
  const openOnWebsite = home.openOnWebsite;

  const closeMenu = useCallback(() => setMenuOpen(null), []);
  const uploadFromClipboard = () => {
    setMenuOpen(null);
    home.uploadClipboard();
  };
  const account = user.email || String(user.id);
  const menuGroups = moreMenuGroups({
    navigate,
    openWebsite: openQuietly,
    uploadClipboard: uploadFromClipboard,
    signOut,
    account,
  });
  const settingsGroups = [
    [{ icon: 'manage_accounts', label: 'Account settings', line: WEBSITE_DOMAIN, action: () => openQuietly('settings') }],
    [signOutEntry(account, signOut)],
  ];
  const shortcuts = shortcutRows(hotkeyLabel(), !dictation?.status.hotkeyConflict);

  const retryUpload = home.retryUpload;

  const { recordings, loading, loadingMore, hasMore, filter, error } = shown;
  const searching = results !== null;
  const listed = searching ? results : recordings;
  const recoveredShown = !searching && recoveredEntries.length > 0;
  // The welcome of an empty account, only while nothing at all is listed: a recording recovered after a crash
  // or a search's result is an entry of the account.
  const welcome = recordings.length === 0 && listed.length === 0 && !recoveredShown;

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
        <button
          ref={settingsButton}
          type="button"
          title="Settings"
          aria-label="Settings"
          aria-expanded={menuOpen === 'settings'}
          onClick={() => setMenuOpen((open) => (open === 'settings' ? null : 'settings'))}
          className="inline-flex size-8 items-center justify-center rounded-full text-text-secondary transition-colors hover:bg-bg-muted hover:text-text"
        >
          <Icon name="settings" size={20} />
        </button>
        {menuOpen === 'settings' && (
          <MoreMenu groups={settingsGroups} onClose={closeMenu} anchor={settingsButton} label="Settings" />
        )}
      </header>

      <ScrollArea>
        <div className="mx-auto flex w-full max-w-2xl flex-col gap-3 px-4 pt-4 pb-6">
          {testCapture.message && (
            <TestCaptureMessage message={testCapture.message} onDismiss={testCapture.dismiss} />
          )}
          <UpdateBanner />
          {screenPermission === 'denied' && (
            <Suspense>
              <ScreenPermissionBanner />
            </Suspense>
          )}
          <AutoCapturePanel />
          <DictationBanner />

          <div className="relative grid grid-cols-4 gap-2">
            <ActionTile icon="mic" label="Record" onClick={() => navigate('record-audio')} primary />
            <ActionTile icon="desktop_windows" label="Screen" onClick={() => navigate('record-screen')} />
            <ActionTile icon="upload_file" label="Upload" onClick={() => navigate('upload')} />
            <ActionTile
              icon="more_horiz"
              label="More"
              onClick={() => setMenuOpen((open) => (open === 'more' ? null : 'more'))}
              expanded={menuOpen === 'more'}
              buttonRef={moreButton}
            />
            {menuOpen === 'more' && (
              <MoreMenu groups={menuGroups} onClose={closeMenu} anchor={moreButton} shortcuts={shortcuts} />
            )}
          </div>

          <UpcomingList
            botAutoJoinEnabled={Boolean(user.botAutoJoinEnabled)}
            limit={3}
            compact
            onSeeMore={() => navigate('send-notetaker')}
          />
          <div className="mt-2 flex flex-col gap-2.5">
            <label data-focus-frame className="flex h-10 items-center gap-2 rounded-xl border border-transparent bg-bg-muted px-3 text-text-muted transition-colors focus-within:border-border focus-within:bg-bg">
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
              <div
                role="tablist"
                aria-label="Filter"
                onKeyDown={tabKeys}
                className="-mx-4 -my-1 flex gap-1 overflow-x-auto px-4 py-1 [scrollbar-width:none]"
              >
                {FILTERS.map((f) => (
                  <button
                    key={f.key}
                    type="button"
                    role="tab"
                    aria-selected={filter === f.key}
                    tabIndex={filter === f.key ? 0 : -1}
                    onClick={() => list.choose(f.key)}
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

            {recoveredShown && (
              <ul data-list="recovered" className="-mx-2 flex flex-col">
                {recoveredEntries.map((entry) => (
                  <RecoveredItem
                    key={entry.file_path}
                    entry={entry}
                    onUpload={() => void recovered.upload(entry.file_path)}
                    onDismiss={() => recovered.dismiss(entry.file_path)}
                  />
                ))}
              </ul>
            )}

            {error && !searching && (recordings.length > 0 || loading) && (
              <ListErrorLine text={error.text} onRetry={list.retry} />
            )}
            {loading ? (
              <div data-list-loading className="flex py-10">
                <CenteredSpinner />
              </div>
            ) : recordings.length === 0 && error && !searching ? (
              <ListErrorBlock text={error.text} onRetry={list.retry} />
            ) : welcome ? (
              <Welcome />
            ) : (
              listed.length > 0 && (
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
                      failed={failedRow(failed, r)}
                      onRetry={() => retryUpload(r.id)}
                    />
                  ))}
                </ul>
              )
            )}

            {hasMore && !searching && !loading && (
              <button
                type="button"
                onClick={list.loadMore}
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

/** The filter tabs by keyboard: one stop for Tab; the arrows, Home and End move between them, and Enter or Space
 * chooses the one reached (each choice reads the list from the service). */
function tabKeys(event: KeyboardEvent<HTMLDivElement>) {
  const tabs = [...event.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]')];
  const at = tabs.indexOf(document.activeElement as HTMLElement);
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[event.key];
  if (to === undefined || at < 0) return;
  event.preventDefault();
  const tab = tabs[(to + tabs.length) % tabs.length]!;
  for (const t of tabs) t.tabIndex = t === tab ? 0 : -1;
  tab.focus();
  tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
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
      data-action={label}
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

/** The failed upload that a listed entry stands for: the service still lists it as uploading. */
function failedRow(failed: readonly FailedUpload[], r: Recording): FailedRow | undefined {
  if (r.status !== 'uploading') return undefined;
  const entry = failed.find((e) => e.recordingId === r.id);
  if (!entry) return undefined;
  const canRetry = failedUploads.canRetry(r.id);
  return { error: entry.error, kept: keptText(entry, canRetry), canRetry, retrying: failedUploads.retrying(r.id) };
}

function RetryButton({ onRetry }: { onRetry: () => void }) {
  return (
    <button
      type="button"
      onClick={onRetry}
      className="inline-flex h-8 shrink-0 items-center gap-1.5 rounded-lg border border-border bg-bg px-3 text-xs font-semibold text-text transition-colors hover:bg-bg-muted"
    >
      <Icon name="refresh" size={16} />
      Retry
    </button>
  );
}

/** A refresh or a later page that failed while a list is shown: the list stays, with the error over it. */
function ListErrorLine({ text, onRetry }: { text: string; onRetry: () => void }) {
  return (
    <div role="alert" data-list-error="line" className="flex items-center gap-2.5 rounded-xl bg-danger/10 px-3 py-2">
      <Icon name="error" size={18} className="text-danger" />
      <span className="min-w-0 flex-1 text-xs leading-relaxed text-danger">{text}</span>
      <RetryButton onRetry={onRetry} />
    </div>
  );
}

/** The list could not be read and nothing is shown: the error, not the welcome of an empty account. */
function ListErrorBlock({ text, onRetry }: { text: string; onRetry: () => void }) {
  return (
    <div role="alert" data-list-error="block" className="flex flex-col items-center gap-3 px-6 py-10 text-center">
      <span className="flex size-14 items-center justify-center rounded-2xl bg-danger/10 text-danger">
        <Icon name="cloud_off" size={28} />
      </span>
      <p className="max-w-80 text-sm leading-relaxed text-text-secondary">{text}</p>
      <RetryButton onRetry={onRetry} />
    </div>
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
