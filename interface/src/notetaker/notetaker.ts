// The rules of the notetaker: the bot's plan for an upcoming meeting, its time line and buttons, the skip
// questions, and the bot sessions with their status texts, colours and poll period.

export interface UpcomingMeeting {
  id: string;
  provider: string;
  title: string;
  startTime: string;
  attendeeCount?: number | null;
  isRecurring?: boolean | null;
  recurringEventId?: string | null;
  meetingUrl?: string | null;
  isScheduled?: boolean | null;
  isExcluded?: boolean | null;
  exclusionId?: string | null;
}

export type Plan = 'scheduled' | 'off' | 'will-join' | 'manual';

export function planOf(m: UpcomingMeeting, botAutoJoinEnabled: boolean): Plan {
  if (m.isScheduled) return 'scheduled';
  if (m.isExcluded) return 'off';
  if (botAutoJoinEnabled && m.meetingUrl) return 'will-join';
  return 'manual';
}

export const PLAN_BADGES: Record<Plan, { text: string; className: string }> = {
  scheduled: { text: 'Notetaker scheduled', className: 'bg-[#dcfce7] text-[#15803d]' },
  off: { text: 'Notetaker off', className: 'bg-bg-muted text-text-muted' },
  'will-join': { text: 'Notetaker will join', className: 'bg-[#f0fdf4] text-[#16a34a]' },
  manual: { text: 'Manual', className: 'bg-bg-muted text-text-muted' },
};

export type ListAction = 'send' | 'skip' | 'reenable';

/** The entry's button: its action and label, or null when it has none. */
export function buttonOf(m: UpcomingMeeting, plan: Plan): { action: ListAction; label: string; busy: string } | null {
  if (plan === 'manual') return m.meetingUrl ? { action: 'send', label: 'Send Notetaker', busy: 'Sending...' } : null;
  if (plan === 'off') return { action: 'reenable', label: 'Re-enable', busy: 'Re-enabling...' };
  return { action: 'skip', label: m.isRecurring ? 'Skip' : 'Skip this one', busy: 'Skipping...' };
}

const timeOf = (d: Date) => d.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });
const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** The start relative to now, in whole minutes rounded to the nearest. */
export function startText(startTime: string, now: Date = new Date()): string {
  const start = new Date(startTime);
  if (Number.isNaN(start.getTime())) return '';
  const minutes = Math.round((start.getTime() - now.getTime()) / 60_000);
  if (minutes <= 0) return 'Now';
  if (minutes < 60) return `In ${minutes} min`;
  if (sameDay(start, now)) return `Today, ${timeOf(start)}`;
  const tomorrow = new Date(now);
  tomorrow.setDate(now.getDate() + 1);
  if (sameDay(start, tomorrow)) return `Tomorrow, ${timeOf(start)}`;
  return `${start.toLocaleDateString('en-US', { weekday: 'short' })} ${timeOf(start)}`;
}

/** The time line: the start, the attendees and the recurrence mark. */
export function timeLine(m: UpcomingMeeting, now: Date = new Date()): string {
  let line = startText(m.startTime, now);
  const n = m.attendeeCount ?? 0;
  if (n > 0) line += ` · ${n} attendee${n === 1 ? '' : 's'}`;
  if (m.isRecurring) line += ' · ↻';
  return line;
}

/** What a meeting's row is called to assistive technology: its title, start, attendees, recurrence and plan as
 * words between commas, not the marks of its lines. */
export function meetingName(m: UpcomingMeeting, planText: string, now: Date = new Date()): string {
  const n = m.attendeeCount ?? 0;
  const attendees = n > 0 ? `${n} attendee${n === 1 ? '' : 's'}` : null;
  return [m.title, startText(m.startTime, now), attendees, m.isRecurring ? 'repeats' : null, planText].filter(Boolean).join(', ');
}

export const SKIP_INSTANCE_QUESTION =
  'Skip just this meeting? Click OK for just this one, Cancel to skip the whole series.';
export const SKIP_SERIES_QUESTION = 'Skip every meeting in this series?';

/** Which skip the user wants: a meeting that does not recur is skipped as an instance without asking. */
export function skipChoice(m: UpcomingMeeting, ask: (question: string) => boolean): 'instance' | 'series' | null {
  if (!m.isRecurring) return 'instance';
  if (ask(SKIP_INSTANCE_QUESTION)) return 'instance';
  return ask(SKIP_SERIES_QUESTION) ? 'series' : null;
}

/** The body of "bot/exclusions" for a skip. */
export function exclusionBody(m: UpcomingMeeting, type: 'instance' | 'series'): Record<string, unknown> {
  return type === 'instance'
    ? { calendarProvider: m.provider, exclusionType: 'instance', calendarEventId: m.id, eventTitle: m.title }
    : { calendarProvider: m.provider, exclusionType: 'series', recurringEventId: m.recurringEventId, eventTitle: m.title };
}

/** The reason to show after "bot/join", when the service did not send the bot. */
export function notDispatchedReason(reply: unknown): string | null {
  const capture = (reply as { capture?: { dispatched?: unknown; reason?: unknown } } | null)?.capture;
  if (!capture || capture.dispatched !== false) return null;
  return typeof capture.reason === 'string' ? capture.reason : String(capture.reason ?? '');
}

export interface BotSession {
  id: string;
  botStatus: string;
  statusDetail?: string | null;
  meetingPlatform?: string | null;
  meetingUrl?: string | null;
}

/** The sessions still worth listing: not completed and not cancelled. */
export function activeSessions(list: readonly BotSession[] | null | undefined): BotSession[] {
  return (list ?? []).filter((s) => s.botStatus !== 'completed' && s.botStatus !== 'cancelled');
}

export const FAST_POLL_MS = 2_000;
export const SLOW_POLL_MS = 5_000;

/** Every 2 s while a bot joins or its recording is processed, else every 5 s. */
export function pollPeriod(sessions: readonly BotSession[]): number {
  return sessions.some((s) => s.botStatus === 'joining' || s.botStatus === 'processing') ? FAST_POLL_MS : SLOW_POLL_MS;
}

const PLATFORM_ICONS: Record<string, string> = { zoom: 'videocam', google_meet: 'groups', teams: 'business' };
export const platformIcon = (platform: string | null | undefined) => PLATFORM_ICONS[platform ?? ''] ?? 'smart_toy';

const STATUS_COLOURS: Record<string, string> = {
  recording: '#ef4444',
  joining: '#f59e0b',
  processing: '#3b82f6',
  completed: 'var(--primary)',
  failed: '#9ca3af',
  cancelled: '#9ca3af',
};
export const statusColour = (status: string) => STATUS_COLOURS[status] ?? '#6b7280';

const STATUS_TEXTS: Record<string, string> = {
  joining: 'Connecting to meeting...',
  recording: 'Recording',
  processing: 'Processing recording...',
  completed: 'Completed',
  failed: 'Failed',
  cancelled: 'Cancelled',
};

export function statusLine(s: BotSession): string {
  if (s.statusDetail && s.statusDetail.trim() !== '') return s.statusDetail;
  return STATUS_TEXTS[s.botStatus] ?? s.botStatus;
}

/** A row can be closed unless its bot records or its recording is processed. */
export const canRemove = (s: BotSession) => s.botStatus !== 'recording' && s.botStatus !== 'processing';
