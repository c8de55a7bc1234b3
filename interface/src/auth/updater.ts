// The update banner without React: the manifest checked at once and every 6 hours, the download and install
// with its progress, then the restart; "Later" hides the banner. A check never replaces the state of a
// download under way. A failed install keeps its reason and can be tried again at once ("Try again" downloads
// the same update anew: the native side removed the failed one's download).
import { createController, type Controlled } from '../kit/controller';
import { failureText } from '../kit/errors';
import { createProgress, foundUpdate, type DownloadEvent, type UpdateState } from './updateState';

export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;

export type UpdateButton = 'update' | 'retry' | 'manual' | 'later';

export interface UpdaterState {
  update: UpdateState;
  dismissed: boolean;
}

export interface UpdaterDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  openChannel<T>(handler: (message: T) => void): { id: number; close(): void };
  openDownloadPage(): Promise<unknown>;
}

export interface Updater extends Controlled<UpdaterState> {
  act(button: UpdateButton): void;
}

export function createUpdater(deps: UpdaterDeps): Updater {
  const c = createController<UpdaterState>({ update: { kind: 'idle' }, dismissed: false }, () => {
    void check();
    c.every('check', CHECK_INTERVAL_MS, () => void check());
  });
  const setUpdate = (update: UpdateState) => c.set({ update });
  let busy = false;

  const check = async () => {
    if (busy) return;
    try {
      const update = foundUpdate(await deps.invoke<unknown>('plugin:updater|check'));
      if (c.live() && update && !busy) setUpdate({ kind: 'available', ...update });
    } catch {
      // A failed check changes nothing.
    }
  };

  const updateNow = async (version: string, rid: number) => {
    busy = true;
    setUpdate({ kind: 'downloading', version, percent: null });
    let channel: { id: number; close(): void } | null = null;
    try {
      const progress = createProgress();
      channel = deps.openChannel<DownloadEvent>((message) => {
        const percent = progress(message);
        const current = c.get().update;
        if (percent !== undefined && current.kind === 'downloading') setUpdate({ ...current, percent });
      });
      await deps.invoke('plugin:updater|download_and_install', { rid, onEvent: channel.id });
      setUpdate({ kind: 'installed', version });
      try {
        await deps.invoke('plugin:process|restart');
      } catch {
        // The banner stays on "Update installed".
      }
    } catch (error) {
      setUpdate({ kind: 'failed', version, rid, reason: failureText(error) });
    } finally {
      channel?.close();
      busy = false;
    }
  };

  return {
    ...c.controls,
    act(button) {
      const { update } = c.get();
      if ((button === 'update' && update.kind === 'available') || (button === 'retry' && update.kind === 'failed'))
        void updateNow(update.version, update.rid);
      else if (button === 'manual') deps.openDownloadPage().catch(() => {});
      else if (button === 'later') c.set({ dismissed: true });
    },
  };
}
