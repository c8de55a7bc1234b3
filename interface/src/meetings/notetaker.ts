// The notetaker road of a detected meeting that is not recorded here: find the meeting's link, ask the service
// how it captures that link, and send the notetaker unless the service captures it by itself.
import { linkBelongsTo, startsSoon } from './links';
import type { MeetingDetection } from './types';

export interface NotetakerDeps {
  api: {
    get<T = unknown>(path: string): Promise<T>;
    post<T = unknown>(path: string, body?: unknown): Promise<T>;
  };
  notify(title: string, body: string): unknown;
  now(): number;
}

interface LiveAnswer {
  liveMeeting?: { joinUrl?: unknown } | null;
}
interface UpcomingAnswer {
  events?: { meetingUrl?: unknown; startTime?: unknown }[] | null;
}

const NATIVE_TIERS: Record<string, string> = {
  zoom_rtms: 'Zoom Realtime Media Streams',
  teams_native: 'Microsoft Teams native integration',
  google_meet_native: 'Google Meet native integration',
};

const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);

/** A failed lookup counts as nothing found. */
async function quietly<T>(call: () => Promise<T>): Promise<T | null> {
  try {
    return await call();
  } catch {
    return null;
  }
}

/** The first meeting link found: the detection's own, the live meeting of its platform, or a calendar event's. */
export async function findMeetingLink(detection: MeetingDetection, deps: NotetakerDeps): Promise<string | null> {
  const own = text(detection.meeting_url);
  if (own) return own;
  const livePath =
    detection.platform === 'zoom' ? 'zoom/live' : detection.platform === 'teams' ? 'bot/teams-live' : null;
  if (livePath) {
    const live = await quietly(() => deps.api.get<LiveAnswer>(livePath));
    const joinUrl = text(live?.liveMeeting?.joinUrl);
    if (joinUrl) return joinUrl;
  }
  const upcoming = await quietly(() => deps.api.get<UpcomingAnswer>('bot/upcoming'));
  const now = deps.now();
  for (const event of Array.isArray(upcoming?.events) ? upcoming.events : []) {
    const link = text(event?.meetingUrl);
    if (link && startsSoon(event.startTime, now) && linkBelongsTo(link, detection.platform)) return link;
  }
  return null;
}

export async function sendNotetaker(detection: MeetingDetection, deps: NotetakerDeps): Promise<void> {
  const link = await findMeetingLink(detection, deps);
  if (!link) return;
  const preview = await quietly(() =>
    deps.api.get<{ tier?: unknown }>(`capture/preview?url=${encodeURIComponent(link)}`),
  );
  const tier = typeof preview?.tier === 'string' ? preview.tier : null;
  const title = detection.title;
  if (tier === 'privacy_mode') {
    void deps.notify(
      'Privacy mode is on',
      'Tallowick will not send a notetaker. Record locally if you want to keep a copy.',
    );
    return;
  }
  const integration = tier !== null ? NATIVE_TIERS[tier] : undefined;
  if (integration) {
    void deps.notify(
      'Tallowick is capturing this meeting',
      `${integration} will deliver "${title}" automatically — no notetaker needed.`,
    );
    return;
  }
  // The join's answer and its failure are not waited for here.
  deps.api.post('bot/join', { meetingUrl: link, title, source: 'desktop' }).catch(() => {});
  void deps.notify('Notetaker sent', `Joining: ${title}`);
}
