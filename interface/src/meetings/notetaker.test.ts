import { afterEach, describe, expect, it, vi } from 'vitest';
import { MEETING_HOSTS } from '../client/settings';
import { linkBelongsTo, startsSoon } from './links';
import { NOTES_READY_POLL_MS, startNotesReadyPoll } from './notesReady';
import { sendNotetaker, type NotetakerDeps } from './notetaker';
import type { MeetingDetection } from './types';

const NOW = Date.parse('2026-03-02T10:00:00Z');
const at = (minutes: number) => new Date(NOW + minutes * 60_000).toISOString();

describe('meeting links', () => {
  it('the hosts are the native detector\'s', () => {
    expect(MEETING_HOSTS).toEqual({
      zoom: ['zoom.us', 'zoomgov.com', 'zoom.com.cn'],
      teams: ['teams.microsoft.com', 'teams.cloud.microsoft'],
      googleMeet: ['meet.google.com'],
    });
  });

  it.each([
    ['https://zoom.us/j/1', 'zoom', true],
    ['https://us02web.zoom.us/j/1?pwd=x', 'zoom', true],
    ['https://ZOOM.US./j/1', 'zoom', true],
    ['https://acme.zoomgov.com/j/1', 'zoom', true],
    ['https://example.org/zoom.us/j/1', 'zoom', false],
    ['https://zoom.us.example.org/j/1', 'zoom', false],
    ['https://evilzoom.us/j/1', 'zoom', false],
    ['http://zoom.us/j/1', 'zoom', false],
    ['https://example.org/?u=https://zoom.us/j/1', 'zoom', false],
    ['https://user:zoom.us@example.org/', 'zoom', false],
    ['zoom.us/j/1', 'zoom', false],
    ['https://teams.microsoft.com/l/meetup-join/1', 'teams', true],
    ['https://teams.cloud.microsoft/meet/1', 'teams', true],
    ['https://zoom.us/j/1', 'teams', false],
    ['https://meet.google.com/abc-defg-hij', 'google_meet', true],
    ['https://meet.google.com/abc-defg-hij', 'zoom', false],
    ['https://calendar.google.com/meet.google.com', 'google_meet', false],
  ])('%s for %s: %s', (link, platform, ok) => {
    expect(linkBelongsTo(link, platform)).toBe(ok);
  });

  it.each([
    [-10, true],
    [-600, true],
    [0, true],
    [29.9, true],
    [30, false],
    [31, false],
  ])('an event starting in %s min qualifies: %s', (minutes, ok) => {
    expect(startsSoon(at(minutes), NOW)).toBe(ok);
  });
  it('an event without a readable start does not qualify', () => {
    expect(startsSoon('soon', NOW)).toBe(false);
    expect(startsSoon(undefined, NOW)).toBe(false);
  });
});

describe('the notetaker road', () => {
  function deps(answers: Record<string, unknown>) {
    const get = vi.fn(async (path: string) => {
      const key = Object.keys(answers).find((k) => path === k || path.startsWith(`${k}?`));
      const answer = key === undefined ? undefined : answers[key];
      if (answer === undefined || answer instanceof Error) throw answer ?? new Error('404');
      return answer;
    });
    const post = vi.fn(async (_path: string, _body?: unknown) => ({ capture: { dispatched: true } }));
    const notified: string[][] = [];
    const d: NotetakerDeps = {
      api: { get: get as NotetakerDeps['api']['get'], post: post as NotetakerDeps['api']['post'] },
      notify: (t, b) => notified.push([t, b]),
      now: () => NOW,
    };
    return { d, get, post, notified };
  }
  const zoom: MeetingDetection = { platform: 'zoom', title: 'Zoom Meeting', meeting_url: null };
  const events = (...list: [string, number][]) => ({
    events: list.map(([meetingUrl, minutes]) => ({ meetingUrl, startTime: at(minutes) })),
  });

  it('takes the detection\'s own link first and sends the notetaker once', async () => {
    const r = deps({ 'capture/preview': { tier: 'bot' } });
    await sendNotetaker({ ...zoom, meeting_url: 'https://zoom.us/j/9' }, r.d);
    expect(r.get.mock.calls.map((c) => c[0])).toEqual([`capture/preview?url=${encodeURIComponent('https://zoom.us/j/9')}`]);
    expect(r.post.mock.calls).toEqual([['bot/join', { meetingUrl: 'https://zoom.us/j/9', title: 'Zoom Meeting', source: 'desktop' }]]);
    expect(r.notified).toEqual([['Notetaker sent', 'Joining: Zoom Meeting']]);
  });

  it('then the live meeting of the platform, then a calendar event of that platform within the window', async () => {
    const r = deps({
      'zoom/live': new Error('503'),
      'bot/upcoming': events(['https://example.org/zoom.us/j/1', 0], ['https://zoom.us/j/2', 45], ['https://meet.google.com/x', 0], ['https://zoom.us/j/3', -10]),
      'capture/preview': new Error('down'),
    });
    await sendNotetaker(zoom, r.d);
    expect(r.get.mock.calls.map((c) => c[0].split('?')[0])).toEqual(['zoom/live', 'bot/upcoming', 'capture/preview']);
    expect(r.post.mock.calls[0][1]).toMatchObject({ meetingUrl: 'https://zoom.us/j/3' });

    const teams = deps({ 'bot/teams-live': { liveMeeting: { joinUrl: 'https://teams.microsoft.com/l/1' } }, 'capture/preview': { tier: 'x' } });
    await sendNotetaker({ platform: 'teams', title: 'T', meeting_url: null }, teams.d);
    expect(teams.post.mock.calls[0][1]).toMatchObject({ meetingUrl: 'https://teams.microsoft.com/l/1' });
  });

  it('without a link sends nothing', async () => {
    const r = deps({ 'zoom/live': { liveMeeting: null }, 'bot/upcoming': events(['https://example.org/zoom.us/j/1', 0], ['https://zoom.us/j/2', 31]) });
    await sendNotetaker(zoom, r.d);
    expect(r.post).not.toHaveBeenCalled();
    expect(r.notified).toEqual([]);
  });

  it.each([
    ['privacy_mode', 'Privacy mode is on', 'Tallowick will not send a notetaker. Record locally if you want to keep a copy.'],
    ['zoom_rtms', 'Tallowick is capturing this meeting', 'Zoom Realtime Media Streams will deliver "Zoom Meeting" automatically — no notetaker needed.'],
    ['teams_native', 'Tallowick is capturing this meeting', 'Microsoft Teams native integration will deliver "Zoom Meeting" automatically — no notetaker needed.'],
    ['google_meet_native', 'Tallowick is capturing this meeting', 'Google Meet native integration will deliver "Zoom Meeting" automatically — no notetaker needed.'],
  ])('tier %s sends no notetaker', async (tier, title, body) => {
    const r = deps({ 'capture/preview': { tier } });
    await sendNotetaker({ ...zoom, meeting_url: 'https://zoom.us/j/9' }, r.d);
    expect(r.post).not.toHaveBeenCalled();
    expect(r.notified).toEqual([[title, body]]);
  });
});

describe('notes ready', () => {
  afterEach(() => vi.useRealTimers());
  it('the first successful poll notifies nothing; a recording turning ready later notifies once', async () => {
    vi.useFakeTimers();
    let fail = true;
    const list = [
      { id: 'a', status: 'ready', title: 'A' },
      { id: 'b', status: 'transcribing', title: 'B' },
    ];
    const get = vi.fn(async (_path: string) => {
      if (fail) throw new Error('offline');
      return { recordings: structuredClone(list) };
    });
    const notified: string[][] = [];
    const stop = startNotesReadyPoll({
      api: { get: get as never },
      notify: (t, b) => notified.push([t, b]),
    });
    const next = () => vi.advanceTimersByTimeAsync(NOTES_READY_POLL_MS);
    await vi.advanceTimersByTimeAsync(0);
    fail = false;
    await next();
    expect(get).toHaveBeenCalledTimes(2);
    expect(notified).toEqual([]);
    list[1].status = 'ready';
    await next();
    await next();
    expect(notified).toEqual([['Your notes are ready', 'B']]);
    stop();
    await next();
    expect(get).toHaveBeenCalledTimes(4);
    expect(get.mock.calls[0][0]).toBe('recordings?limit=5');
  });
});
