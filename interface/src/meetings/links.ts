// Which calendar links may go to the notetaker for a detected meeting: an https link whose host is one of the
// platform's meeting hosts or a subdomain of one (so "https://example.org/zoom.us/j/1" is nobody's link), and
// the time window of the upcoming events.
import { MEETING_HOSTS } from '../client/settings';

export const UPCOMING_WINDOW_MS = 30 * 60_000;

/** The hosts a link must belong to for a detection of this platform. */
export function hostsOf(platform: string, hosts = MEETING_HOSTS): readonly string[] {
  if (platform === 'teams') return hosts.teams;
  if (platform === 'zoom') return hosts.zoom;
  return hosts.googleMeet;
}

export function linkBelongsTo(link: string, platform: string, hosts = MEETING_HOSTS): boolean {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return false;
  }
  if (url.protocol !== 'https:') return false;
  // The URL parser lower-cases the host and drops a port; a trailing dot names the same host.
  const host = url.hostname.replace(/\.$/, '');
  return hostsOf(platform, hosts).some((h) => host === h || host.endsWith(`.${h}`));
}

/** An event starting less than 30 minutes from now qualifies, also one that began earlier. */
export function startsSoon(startTime: unknown, now: number): boolean {
  if (typeof startTime !== 'string') return false;
  const at = Date.parse(startTime);
  return Number.isFinite(at) && at - now < UPCOMING_WINDOW_MS;
}
