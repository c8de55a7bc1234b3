// The More menu of the home page: a panel over the page, closed by a click outside it. By keyboard: it takes the
// focus on its first entry when it opens, the arrows (and Home, End) move through the entries, Esc closes it and
// gives the focus back to its button, Tab closes it and goes on from there.
import {
  Fragment,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type RefObject,
} from 'react';
import { WEBSITE_DOMAIN } from '../../client/settings';
import { Icon } from '../../kit/ui';
import { forDesktop } from '../../kit/desktop';

export interface MoreMenuEntry {
  icon: string;
  label: string;
  line: string;
  action: () => void;
}

/**
 * The shortcut rows: only what this program registers, the dictation hotkey with its label on this platform,
 * and nothing once its registration failed.
 */
export function shortcutRows(hotkey: string, hotkeyRegistered: boolean): [string, string][] {
  return hotkeyRegistered ? [['Dictate', hotkey]] : [];
}

const GAP_PX = 8;
const MARGIN_PX = 8;

export interface MenuRoom {
  /** The opening button's edges in the window, in px. */
  anchor: { top: number; bottom: number; right: number };
  window: { width: number; height: number };
  /** The menu's own height with nothing cut off. */
  natural: number;
}

/**
 * Where the menu goes: under its button when it fits there whole (or when there is more room below than
 * above), else above it; it never reaches past the window and scrolls within what room it has.
 */
export function menuPlacement({ anchor, window: w, natural }: MenuRoom): CSSProperties {
  // A button scrolled partly out of the window still gets a menu inside it.
  const top = Math.min(Math.max(anchor.bottom + GAP_PX, MARGIN_PX), w.height - MARGIN_PX);
  const bottom = Math.min(Math.max(w.height - anchor.top + GAP_PX, MARGIN_PX), w.height - MARGIN_PX);
  const below = w.height - top - MARGIN_PX;
  const above = w.height - bottom - MARGIN_PX;
  const right = w.width - anchor.right;
  if (natural <= below || below >= above) return { top, right, maxHeight: below };
  return { bottom, right, maxHeight: above };
}

/** The entries in their groups, with their actions. */
export function moreMenuGroups(act: {
  navigate: (page: 'assistant' | 'upload' | 'send-notetaker' | 'corvane') => void;
  openWebsite: (path: 'dashboard' | 'library' | 'integrations') => void;
  uploadClipboard: () => void;
  signOut: () => void;
  /** The signed-in account, under "Sign out". */
  account: string;
}): MoreMenuEntry[][] {
  return [
    [{ icon: 'smart_toy', label: 'AI Assistant', line: forDesktop('Let AI see and control your Mac', 'Let AI see and use this computer'), action: () => act.navigate('assistant') }],
    [
      { icon: 'upload_file', label: 'Upload File', line: 'Audio, video, docs, images', action: () => act.navigate('upload') },
      { icon: 'content_paste', label: 'Upload Clipboard', line: 'Paste image from clipboard', action: act.uploadClipboard },
    ],
    [
      { icon: 'groups', label: 'Send Notetaker', line: 'Bot joins your meeting', action: () => act.navigate('send-notetaker') },
      { icon: 'settings_remote', label: 'Corvane', line: 'Voice remote for VS Code AI agents', action: () => act.navigate('corvane') },
    ],
    [
      { icon: 'dashboard', label: 'Open Web Dashboard', line: WEBSITE_DOMAIN, action: () => act.openWebsite('dashboard') },
      { icon: 'folder', label: 'Manage Folders', line: 'Organize your content', action: () => act.openWebsite('library') },
      { icon: 'extension', label: 'Manage Integrations', line: 'Zoom, Calendar, and more', action: () => act.openWebsite('integrations') },
    ],
    [signOutEntry(act.account, act.signOut)],
  ];
}

/** "Sign out", with the account it signs out of. */
export function signOutEntry(account: string, signOut: () => void): MoreMenuEntry {
  return { icon: 'logout', label: 'Sign out', line: account, action: signOut };
}

export function MoreMenu({
  groups,
  onClose,
  anchor,
  label = 'More',
  shortcuts = [],
}: {
  groups: MoreMenuEntry[][];
  onClose: () => void;
  label?: string;
  /** Label and key rows under a "Shortcuts" heading; none, no heading. */
  shortcuts?: [string, string][];
  /** The button that opened the menu; a click on it is not a click outside. */
  anchor: RefObject<HTMLElement | null>;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<CSSProperties>({ visibility: 'hidden' });
  const id = useId();

  // The page scrolls its own content area, so the menu is placed against the window and follows its button.
  useLayoutEffect(() => {
    const update = () => {
      const a = anchor.current?.getBoundingClientRect();
      if (!a || !panel.current) return;
      setPlace(
        menuPlacement({
          anchor: { top: a.top, bottom: a.bottom, right: a.right },
          window: { width: window.innerWidth, height: window.innerHeight },
          natural: panel.current.scrollHeight,
        }),
      );
    };
    update();
    window.addEventListener('resize', update);
    document.addEventListener('scroll', update, true);
    return () => {
      window.removeEventListener('resize', update);
      document.removeEventListener('scroll', update, true);
    };
  }, [anchor]);

  useEffect(() => {
    const onPointerDown = (event: MouseEvent) => {
      const target = event.target as Node;
      if (panel.current?.contains(target) || anchor.current?.contains(target)) return;
      onClose();
    };
    document.addEventListener('mousedown', onPointerDown);
    return () => document.removeEventListener('mousedown', onPointerDown);
  }, [onClose, anchor]);

  // Once placed (a hidden panel takes no focus), the first entry.
  const placed = place.visibility !== 'hidden';
  useEffect(() => {
    if (placed) panel.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus({ preventScroll: true });
  }, [placed]);

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const items = [...(panel.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => {
      event.preventDefault();
      items[(i + items.length) % items.length]?.focus();
    };
    if (event.key === 'ArrowDown') go(at + 1);
    else if (event.key === 'ArrowUp') go(at < 0 ? -1 : at - 1);
    else if (event.key === 'Home') go(0);
    else if (event.key === 'End') go(-1);
    else if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
      anchor.current?.focus();
    } else if (event.key === 'Tab') onClose();
  };

  return (
    <div
      ref={panel}
      role="menu"
      aria-label={label}
      onKeyDown={keyDown}
      style={place}
      className="fixed z-30 w-72 overflow-y-auto rounded-2xl border border-border bg-bg p-1.5 shadow-[0_12px_40px_-8px_rgb(0_0_0/0.25)]"
    >
      {groups.map((group, g) => (
        <Fragment key={g}>
          {g > 0 && <div className="mx-2 my-1 h-px bg-border" role="separator" />}
          {group.map((entry, i) => (
            <button
              key={entry.label}
              type="button"
              role="menuitem"
              tabIndex={-1}
              aria-label={entry.label}
              aria-describedby={`${id}-${g}-${i}`}
              onClick={() => {
                entry.action();
                onClose();
              }}
              className="flex w-full items-center gap-3 rounded-xl px-2.5 py-1.5 text-left transition-colors hover:bg-bg-muted"
            >
              <span className="flex size-8 items-center justify-center rounded-lg bg-bg-muted text-text-secondary">
                <Icon name={entry.icon} size={18} />
              </span>
              <span className="min-w-0 flex-1">
                <span className="block truncate text-sm font-medium text-text">{entry.label}</span>
                <span id={`${id}-${g}-${i}`} className="block truncate text-xs text-text-muted">
                  {entry.line}
                </span>
              </span>
            </button>
          ))}
        </Fragment>
      ))}
      {shortcuts.length > 0 && (
        <>
          <div className="mx-2 my-1 h-px bg-border" role="separator" />
          <div className="px-2.5 pt-1.5 pb-2">
            <div className="text-xs font-semibold text-text-muted">Shortcuts</div>
            <dl className="mt-1.5 space-y-1">
              {shortcuts.map(([name, keys]) => (
                <div key={name} className="flex items-center justify-between text-xs">
                  <dt className="text-text-secondary">{name}</dt>
                  <dd>
                    <kbd className="rounded-md border border-border bg-bg-surface px-1.5 py-0.5 font-sans text-[11px] text-text-muted">
                      {keys}
                    </kbd>
                  </dd>
                </div>
              ))}
            </dl>
          </div>
        </>
      )}
    </div>
  );
}
