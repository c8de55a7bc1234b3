// The recorder page's rules without React: its two modes, how a status answer changes the page, the
// muted-microphone warning, the level bars and the elapsed time.

export type RecorderMode = 'voice' | 'system';

export interface ModeInfo {
  start: string;
  stop: string;
  status: string;
  title: string;
  hint: string;
  subHint: string;
  icon: string;
  pause: boolean;
  mutedWarning: boolean;
}

export const MODES: Record<RecorderMode, ModeInfo> = {
  voice: {
    start: 'start_audio_recording',
    stop: 'stop_audio_recording',
    status: 'get_recording_status',
    title: 'Record Audio',
    hint: 'Record meetings, lectures, voice memos.',
    subHint: 'AI will transcribe and generate notes.',
    icon: 'mic',
    pause: true,
    mutedWarning: true,
  },
  system: {
    start: 'start_system_audio_recording',
    stop: 'stop_system_audio_recording',
    status: 'get_system_audio_status',
    title: 'Record System Audio',
    hint: 'Capture audio from Zoom, Teams, browsers — anything playing on your Mac.',
    subHint: 'Stays on your device until you upload.',
    icon: 'speaker',
    pause: false,
    mutedWarning: false,
  },
};

export const POLL_MS = 100;
export const HISTORY_LENGTH = 40;
/** The warning comes when every level during this long after the start stayed quiet. */
export const MUTED_AFTER_MS = 2_500;
export const QUIET_LEVEL = 0.01;

/** What the recorders answer to a status request; the system-audio status has no pause flag. `error` says why a
 * recording stopped by itself (its file could not be written; what was recorded is kept). */
export interface RecorderStatus {
  is_recording: boolean;
  is_paused?: boolean;
  duration_seconds: number;
  file_path: string | null;
  audio_level: number;
  error?: string | null;
}

export interface Meter {
  recording: boolean;
  paused: boolean;
  elapsed: number;
  /** Oldest first, always HISTORY_LENGTH entries. */
  levels: number[];
  /** When the current start was asked for (ms), or null. */
  startedAt: number | null;
  peak: number;
  warningShown: boolean;
  warningDismissed: boolean;
  /** Why the recording stopped by itself, once a status said so: the page shows it and uploads nothing. */
  failure: string | null;
}

export function freshMeter(): Meter {
  return {
    recording: false,
    paused: false,
    elapsed: 0,
    levels: new Array<number>(HISTORY_LENGTH).fill(0),
    startedAt: null,
    peak: 0,
    warningShown: false,
    warningDismissed: false,
    failure: null,
  };
}

/** The meter once a status answer has arrived at `now`. */
export function applyStatus(meter: Meter, status: RecorderStatus, mode: RecorderMode, now: number): Meter {
  const level = Number.isFinite(status.audio_level) ? status.audio_level : 0;
  const next: Meter = {
    ...meter,
    elapsed: status.duration_seconds,
    paused: Boolean(status.is_paused),
    levels: [...meter.levels.slice(1 - HISTORY_LENGTH), level],
  };
  if (MODES[mode].mutedWarning && meter.startedAt !== null && !meter.warningDismissed) {
    next.peak = Math.max(meter.peak, level);
    if (now - meter.startedAt >= MUTED_AFTER_MS && next.peak < QUIET_LEVEL && !meter.warningShown) {
      next.warningShown = true;
    }
  }
  if (!status.is_recording) next.recording = false;
  if (meter.recording && status.error) {
    next.recording = false;
    next.failure = status.error;
  }
  return next;
}

export const BAR_WIDTH_PX = 4;
export const BAR_GAP_PX = 2;
export const BAR_MAX_PX = 56;

/** A bar's height: a level of 0.125 or more fills it; a quiet one keeps 3 px. */
export function barHeight(level: number): number {
  return Math.max(3, Math.min(level * 8, 1) * BAR_MAX_PX);
}

/** A bar's colour: grey while paused, the newest four in the primary colour, older ones fading. */
export function barLook(index: number, paused: boolean): { colour: 'grey' | 'primary'; opacity: number } {
  if (paused) return { colour: 'grey', opacity: 1 };
  if (index >= HISTORY_LENGTH - 4) return { colour: 'primary', opacity: 1 };
  return { colour: 'primary', opacity: 0.3 + (0.7 * index) / HISTORY_LENGTH };
}

/** Whole minutes, a colon and two-digit seconds: 0:07, 12:30, 75:00. */
export function elapsedText(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The recording entry's whole seconds: the recorded time rounded up. */
export function uploadDuration(seconds: number): number {
  return Math.ceil(seconds);
}
