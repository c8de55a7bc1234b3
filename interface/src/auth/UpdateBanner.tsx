// The update banner of the home page: checks the update manifest at once and every 6 hours, downloads and
// installs with progress, then restarts the application.
import { useCallback, useEffect, useRef, useState } from 'react';
import { openWebsitePage } from '../client/website';
import { openChannel } from '../lib/channel';
import { invoke } from '../lib/ipc';
import { bannerContent, createProgress, foundUpdate, type DownloadEvent, type UpdateState } from './updateState';

export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;

const BUTTON_LABELS = { update: 'Update now', manual: 'Download manually', later: 'Later' } as const;

export function UpdateBanner() {
  const [state, setState] = useState<UpdateState>({ kind: 'idle' });
  const [dismissed, setDismissed] = useState(false);
  // A download runs in this banner: the periodic check must not replace its state.
  const busy = useRef(false);

  useEffect(() => {
    let live = true;
    const check = async () => {
      if (busy.current) return;
      try {
        const update = foundUpdate(await invoke<unknown>('plugin:updater|check'));
        if (live && update && !busy.current) setState({ kind: 'available', ...update });
      } catch {
        // A failed check changes nothing.
      }
    };
    void check();
    const timer = setInterval(() => void check(), CHECK_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const updateNow = useCallback(async (version: string, rid: number) => {
    busy.current = true;
    setState({ kind: 'downloading', version, percent: null });
    let channel: { id: number; close(): void } | null = null;
    try {
      const progress = createProgress();
      channel = openChannel<DownloadEvent>((message) => {
        const percent = progress(message);
        if (percent === undefined) return;
        setState((current) => (current.kind === 'downloading' ? { ...current, percent } : current));
      });
      await invoke('plugin:updater|download_and_install', { rid, onEvent: channel.id });
      setState({ kind: 'installed', version });
      try {
        await invoke('plugin:process|restart');
      } catch {
        // The banner stays on "Update installed".
      }
    } catch {
      setState({ kind: 'failed', version });
    } finally {
      channel?.close();
      busy.current = false;
    }
  }, []);

  const content = dismissed ? null : bannerContent(state);
  if (!content) return null;

  const act = (button: keyof typeof BUTTON_LABELS) => {
    if (button === 'update' && state.kind === 'available') void updateNow(state.version, state.rid);
    else if (button === 'manual') openWebsitePage('download').catch(() => {});
    else if (button === 'later') setDismissed(true);
  };

  const tone = content.danger ? 'border-danger/30 bg-danger/10' : 'border-primary/25 bg-primary-soft';
  return (
    <section
      role="status"
      data-testid="update-banner"
      className={`flex gap-3 rounded-xl border p-3 ${tone}`}
    >
      <span
        aria-hidden="true"
        className={`material-symbols-outlined shrink-0 text-[22px]! ${content.danger ? 'text-danger' : 'text-primary'}`}
      >
        {content.icon}
      </span>
      <div className="min-w-0 flex-1">
        <p className="font-display text-sm font-bold text-text">{content.title}</p>
        <p className="mt-0.5 text-xs leading-snug text-text-secondary">{content.text}</p>
        {content.buttons.length > 0 && (
          <div className="mt-2.5 flex flex-wrap items-center gap-2">
            {content.buttons.map((button) => (
              <button
                key={button}
                type="button"
                onClick={() => act(button)}
                className={
                  button === 'update'
                    ? 'rounded-lg bg-primary px-3 py-1.5 text-xs font-semibold text-white hover:opacity-90'
                    : button === 'manual'
                      ? 'rounded-lg border border-border bg-bg px-3 py-1.5 text-xs font-semibold text-text hover:bg-bg-muted'
                      : 'rounded-lg px-2 py-1.5 text-xs font-medium text-text-muted hover:text-text'
                }
              >
                {BUTTON_LABELS[button]}
              </button>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}
