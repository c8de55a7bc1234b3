// The update banner's states, its texts and the download progress.
import { forDesktop } from '../kit/desktop';

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'available'; version: string; rid: number }
  | { kind: 'downloading'; version: string; percent: number | null }
  | { kind: 'installed'; version: string }
  | { kind: 'failed'; version: string; rid: number; reason: string };

/** The update that `plugin:updater|check` answered, or null for none or an answer of another form. */
export function foundUpdate(answer: unknown): { version: string; rid: number } | null {
  if (answer === null || typeof answer !== 'object') return null;
  const { version, rid } = answer as { version?: unknown; rid?: unknown };
  if (typeof rid !== 'number' || typeof version !== 'string') return null;
  return { version, rid };
}

/** The received share of a known total, rounded and capped at 99 until the install has finished. */
export function progressPercent(received: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(99, Math.round((received / total) * 100));
}

export interface DownloadEvent {
  event: string;
  data?: { contentLength?: number | null; chunkLength?: number };
}

/** Follows the download's messages; answers the percent after each "Progress" (undefined for the others). */
export function createProgress(): (message: DownloadEvent) => number | null | undefined {
  let total = 0;
  let received = 0;
  return (message) => {
    if (message?.event === 'Started') {
      total = message.data?.contentLength ?? 0;
      return undefined;
    }
    if (message?.event === 'Progress') {
      received += message.data?.chunkLength ?? 0;
      return progressPercent(received, total);
    }
    return undefined;
  };
}

export interface BannerContent {
  icon: string;
  title: string;
  text: string;
  /** Why it failed, in the updater's own words (the installer's, the administrator's dialog's or apt-get's). */
  reason?: string;
  danger: boolean;
  buttons: ('update' | 'retry' | 'manual' | 'later')[];
}

/** What the banner shows in a state; null while idle. */
export function bannerContent(state: UpdateState): BannerContent | null {
  switch (state.kind) {
    case 'idle':
      return null;
    case 'available':
      return {
        icon: 'system_update_alt',
        title: `Version ${state.version} is available`,
        text: "Install it in one click — Tallowick will restart when it's done.",
        danger: false,
        buttons: ['update', 'manual', 'later'],
      };
    case 'downloading':
      return {
        icon: 'system_update_alt',
        title: state.percent === null ? 'Downloading update…' : `Downloading update… ${state.percent}%`,
        text: 'Keep Tallowick open until this finishes.',
        danger: false,
        buttons: [],
      };
    case 'installed':
      return {
        icon: 'system_update_alt',
        title: 'Update installed',
        text: 'Reopen Tallowick to start using the new version.',
        danger: false,
        buttons: [],
      };
    case 'failed':
      // On the Linux desktop an install can fail for a reason the user can mend (the administrator's dialog
      // dismissed, apt-get busy): the banner says why and offers to try again. Elsewhere it offers the download page.
      return forDesktop<BannerContent>(
        {
          icon: 'error',
          title: 'Update failed',
          text: 'Something went wrong installing the update. You can download it manually instead.',
          danger: true,
          buttons: ['manual', 'later'],
        },
        {
          icon: 'error',
          title: 'Update failed',
          text: 'Something went wrong installing the update. You can try again or download it manually instead.',
          reason: state.reason,
          danger: true,
          buttons: ['retry', 'manual', 'later'],
        },
      );
  }
}
