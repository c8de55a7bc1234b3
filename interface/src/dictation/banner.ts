// What the dictation banner on the home page says, by the controller's status: the first row that holds wins.
import type { DictationStatus } from './controller';
import { lastTranscriptLine } from './text';

export interface BannerContent {
  title: string;
  subtitle: string;
  dot: string;
  /** A set-up flag is set: amber border, a chevron, and a click opens the onboarding. */
  setup: boolean;
  /** A session is under way: the dot pulses and the engine picker is hidden. */
  busy: boolean;
}

const AMBER = '#f59e0b';
const RED = '#b7102a';
const BUSY: readonly string[] = ['recording', 'live-listening', 'transcribing', 'starting'];

export function bannerContent(s: DictationStatus, hotkey: string): BannerContent {
  const setup = s.needsAccessibility || s.needsModel || s.hotkeyConflict;
  const busy = BUSY.includes(s.state);
  const row = (title: string, subtitle: string, dot: string) => ({ title, subtitle, dot, setup, busy });
  const stop = `Press ${hotkey} to stop`;
  const ready = s.lastTranscript !== null ? lastTranscriptLine(s.lastTranscript) : `Press ${hotkey} anywhere`;

  if (s.needsAccessibility) return row('Accessibility permission needed', 'Click to set up', AMBER);
  if (s.needsModel) return row('Speech model missing', 'Click to fix', AMBER);
  if (s.hotkeyConflict) return row('Hotkey conflict', `${hotkey} is taken by another app`, AMBER);
  if (s.state === 'transcribing') return row('Transcribing…', stop, RED);
  if (s.state === 'live-listening') return row('Listening (Live)…', stop, RED);
  if (s.state === 'recording' || s.state === 'starting') return row('Listening…', stop, RED);
  if (s.state === 'error' && s.errorMessage) return row('Dictation error', s.errorMessage, '#ef4444');
  if (s.mode === 'live') return row('Voxwide — Live mode', ready, '#22c55e');
  return row('Voxwide ready', ready, '#22c55e');
}

export const ENGINES = [
  { mode: 'standard', title: 'Standard', subtitle: 'Offline · pastes after you stop' },
  { mode: 'live', title: 'Native', subtitle: 'Offline · uses OS dictation' },
  { mode: 'cloud', title: 'Cloud', subtitle: 'Real-time · best quality' },
] as const;
