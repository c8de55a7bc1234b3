// The running capture's status line: its phase, or while recording the kind and the time since its start.
import type { MeetingCapture } from './capture';

/** Minutes, a colon and two-digit seconds: 12 minutes 5 seconds are "12:05". */
export function elapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function captureStatusLine(capture: MeetingCapture, now: number): string {
  switch (capture.phase) {
    case 'starting':
      return 'Starting…';
    case 'stopping':
      return 'Finalizing…';
    case 'uploading':
      return 'Uploading…';
    case 'recording':
      return `Recording meeting (${capture.videoRequested ? 'video' : 'audio'}) · ${elapsed(now - capture.startedAt)}`;
  }
}
