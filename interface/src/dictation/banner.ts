// What the dictation banner on the home page says, by the controller's status: the first row that holds wins.
import type { DictationStatus } from './controller';
import { downloadPercent, downloadProgressText, modelPlacesText } from './model';
import { lastTranscriptLine } from './text';

export interface BannerContent {
  title: string;
  subtitle: string;
  dot: string;
  /** A set-up flag is set: amber border, a chevron, and a click opens the onboarding. */
  setup: boolean;
  /** A session is under way: the dot pulses and the engine picker is hidden. */
  busy: boolean;
  /** The dot pulses: a session, or the model's download, is under way. */
  pulse: boolean;
  /** What the banner offers about the speech model: its download, the download's bar, or a retry. */
  model: null | { action: 'download' | 'retry'; where: string } | { action: 'progress'; percent: number | null };
  /** The subtitle is a failure the user must read whole: it wraps instead of being cut. */
  wrap: boolean;
}

const AMBER = '#f59e0b';
const RED = '#b7102a';
const GREEN = '#22c55e';
const GREY = '#8a8a8e';
const BUSY: readonly string[] = ['recording', 'live-listening', 'transcribing', 'starting'];

/**
 * The banner's rows, the first that holds wins. The rows are the current engine's: the speech model's rows
 * (missing, its download, a failed download) are the standard engine's alone, so that they never hide what the
 * Cloud or Native engine says. The session's own state comes before what the speech model needs, so that a
 * dictation under way is never shown as a missing model; "ready" for the standard engine only once the model
 * is known to be there.
 */
export function bannerContent(s: DictationStatus, hotkey: string): BannerContent {
  const busy = BUSY.includes(s.state);
  const standard = s.mode === 'standard';
  const download = standard ? s.modelDownload : null;
  const failed = standard && s.modelError !== null && s.modelDownload === null;
  const missing = standard && s.model === 'missing';
  const modelRow = !busy && (download !== null || failed || missing);
  const setup = s.needsAccessibility || s.hotkeyConflict || (modelRow && download === null);
  const row = (title: string, subtitle: string, dot: string, model: BannerContent['model'] = null, wrap = false) => ({
    title,
    subtitle,
    dot,
    setup,
    busy,
    pulse: busy || (modelRow && download !== null),
    model,
    wrap,
  });
  const stop = `Press ${hotkey} to stop`;
  const ready = s.lastTranscript !== null ? lastTranscriptLine(s.lastTranscript) : `Press ${hotkey} anywhere`;

  if (s.needsAccessibility) return row('Accessibility permission needed', 'Click to set up', AMBER);
  if (modelRow) {
    if (download !== null) {
      const percent = downloadPercent(download);
      return row(
        `Downloading speech model…${percent === null ? '' : ` ${percent}%`}`,
        downloadProgressText(download),
        AMBER,
        { action: 'progress', percent },
      );
    }
    if (failed)
      return row('Speech model download failed', s.modelError!, AMBER, { action: 'retry', where: modelPlacesText() }, true);
    return row('Speech model missing', 'Needed to dictate offline: download it or click to set up', AMBER, {
      action: 'download',
      where: modelPlacesText(),
    });
  }
  if (s.hotkeyConflict) return row('Hotkey conflict', `${hotkey} is taken by another app`, AMBER);
  if (s.state === 'transcribing') return row('Transcribing…', stop, RED);
  if (s.state === 'live-listening') return row('Listening (Live)…', stop, RED);
  if (s.state === 'recording' || s.state === 'starting') return row('Listening…', stop, RED);
  if (s.state === 'error' && s.errorMessage) return row('Dictation error', s.errorMessage, '#ef4444', null, true);
  if (s.mode === 'live') return row('Voxwide — Live mode', ready, GREEN);
  if (s.mode === 'standard' && s.model === 'checking') return row('Voxwide', 'Checking the speech model…', GREY);
  if (s.mode === 'standard' && s.model === 'unknown')
    return row('Speech model not checked', `Press ${hotkey} to check it again`, AMBER);
  return row('Voxwide ready', ready, GREEN);
}

export const ENGINES = [
  { mode: 'standard', title: 'Standard', subtitle: 'Offline · pastes after you stop' },
  { mode: 'live', title: 'Native', subtitle: 'Offline · uses OS dictation' },
  { mode: 'cloud', title: 'Cloud', subtitle: 'Real-time · best quality' },
] as const;

export const NATIVE_UNAVAILABLE = 'Not on this desktop: it has no voice typing of its own';

/** The picker's buttons: an engine this desktop cannot run is shown as such and cannot be chosen. */
export function engineChoices(s: Pick<DictationStatus, 'nativeAvailable'>) {
  return ENGINES.map((e) =>
    e.mode === 'live' && !s.nativeAvailable
      ? { mode: e.mode, title: e.title, subtitle: NATIVE_UNAVAILABLE, available: false }
      : { mode: e.mode, title: e.title, subtitle: e.subtitle as string, available: true },
  );
}
