import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { byText, click, fakeNative, mount, type, type Mounted } from '../test/render';
import {
  buttonOf,
  planOf,
  pollPeriod,
  skipChoice,
  SKIP_INSTANCE_QUESTION,
  SKIP_SERIES_QUESTION,
  startText,
  statusLine,
  timeLine,
  meetingName,
  type UpcomingMeeting,
} from './notetaker';

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), delete: vi.fn() }));
vi.mock('../client/api', () => ({ api }));

import { SendNotetakerPage } from './SendNotetakerPage';
import { UpcomingList } from './UpcomingList';

const NOW = new Date(2026, 2, 10, 9, 0, 0); // a Tuesday, 9:00 local time
const at = (ms: number) => new Date(NOW.getTime() + ms).toISOString();

function meeting(id: string, change: Partial<UpcomingMeeting> = {}): UpcomingMeeting {
  return { id, provider: 'google', title: `Meeting ${id}`, startTime: at(3_600_000), isScheduled: false, ...change };
}

describe('times and plans', () => {
  it.each([
    [30_000, 'In 1 min'],
    [29_000, 'Now'],
    [-120_000, 'Now'],
    [59 * 60_000, 'In 59 min'],
    [60 * 60_000, 'Today, 10:00 AM'],
    [24 * 3_600_000 + 5 * 60_000, 'Tomorrow, 9:05 AM'],
    [6 * 24 * 3_600_000 + 6 * 3_600_000 + 5 * 60_000, 'Mon 3:05 PM'],
  ])('%i ms ahead reads %s', (ms, text) => expect(startText(at(ms), NOW)).toBe(text));

  it('the time line adds attendees and the recurrence mark', () => {
    expect(timeLine(meeting('a', { startTime: at(600_000), attendeeCount: 1 }), NOW)).toBe('In 10 min · 1 attendee');
    expect(timeLine(meeting('a', { startTime: at(600_000), attendeeCount: 4, isRecurring: true }), NOW)).toBe(
      'In 10 min · 4 attendees · ↻',
    );
    expect(timeLine(meeting('a', { startTime: at(600_000), attendeeCount: 0 }), NOW)).toBe('In 10 min');
  });

  it('the row is named in words', () => {
    const m = meeting('a', { title: 'Design review', startTime: at(600_000), attendeeCount: 4, isRecurring: true });
    expect(meetingName(m, 'Notetaker scheduled', NOW)).toBe('Design review, In 10 min, 4 attendees, repeats, Notetaker scheduled');
    expect(meetingName({ ...m, attendeeCount: 0, isRecurring: false }, 'Off', NOW)).toBe('Design review, In 10 min, Off');
  });

  it.each([
    ['scheduled and excluded', { isScheduled: true, isExcluded: true }, false, 'scheduled', 'Skip this one'],
    ['excluded', { isExcluded: true, exclusionId: 'x' }, true, 'off', 'Re-enable'],
    ['auto-join on, with a link', { meetingUrl: 'https://meet.google.com/x', isRecurring: true }, true, 'will-join', 'Skip'],
    ['auto-join off, with a link', { meetingUrl: 'https://meet.google.com/x' }, false, 'manual', 'Send Notetaker'],
    ['auto-join on, no link', {}, true, 'manual', null],
  ] as const)('%s', (_name, change, autoJoin, plan, label) => {
    const m = meeting('a', change);
    expect(planOf(m, autoJoin)).toBe(plan);
    expect(buttonOf(m, planOf(m, autoJoin))?.label ?? null).toBe(label);
  });

  it.each([
    [false, [], 'instance', []],
    [true, [true], 'instance', [SKIP_INSTANCE_QUESTION]],
    [true, [false, true], 'series', [SKIP_INSTANCE_QUESTION, SKIP_SERIES_QUESTION]],
    [true, [false, false], null, [SKIP_INSTANCE_QUESTION, SKIP_SERIES_QUESTION]],
  ])('recurring %s with answers %j skips %s', (isRecurring, answers, choice, asked) => {
    const ask = vi.fn();
    for (const a of answers) ask.mockReturnValueOnce(a);
    expect(skipChoice(meeting('a', { isRecurring }), ask)).toBe(choice);
    expect(ask.mock.calls.map((c) => c[0])).toEqual(asked);
  });

  it('session status lines and the poll period', () => {
    expect(statusLine({ id: 's', botStatus: 'joining', statusDetail: '  ' })).toBe('Connecting to meeting...');
    expect(statusLine({ id: 's', botStatus: 'joining', statusDetail: 'In the lobby' })).toBe('In the lobby');
    expect(statusLine({ id: 's', botStatus: 'waiting_room' })).toBe('waiting_room');
    expect(pollPeriod([{ id: 's', botStatus: 'recording' }])).toBe(5_000);
    expect(pollPeriod([{ id: 's', botStatus: 'recording' }, { id: 't', botStatus: 'processing' }])).toBe(2_000);
    expect(pollPeriod([])).toBe(5_000);
  });
});

let page: Mounted | null = null;
beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  for (const f of Object.values(api)) f.mockReset();
  api.post.mockResolvedValue({ capture: { dispatched: true } });
  api.delete.mockResolvedValue({});
});
afterEach(() => {
  page?.unmount();
  page = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('upcoming list', () => {
  const six = Array.from({ length: 6 }, (_, i) => meeting(`m${i}`, { meetingUrl: `https://zoom.us/j/${i}` }));

  it('the compact form shows three entries and "3 more upcoming →"; nothing while empty or failing', async () => {
    const onSeeMore = vi.fn();
    api.get.mockResolvedValue({ events: six });
    page = await mount(<UpcomingList botAutoJoinEnabled={false} limit={3} compact onSeeMore={onSeeMore} />, fakeNative());
    await page.settle();
    expect(page.container.querySelectorAll('[data-meeting]')).toHaveLength(3);
    expect(page.container.textContent).not.toContain('Upcoming meetings');
    await click(byText(page.container, '3 more upcoming →'));
    expect(onSeeMore).toHaveBeenCalled();
    page.unmount();

    api.get.mockRejectedValue(new Error('offline'));
    page = await mount(<UpcomingList botAutoJoinEnabled={false} />, fakeNative());
    await page.settle();
    expect(page.container.innerHTML).toBe('');
  });

  it('sends the bot with the title and shows the reason when it was not sent; one action at a time', async () => {
    api.get.mockResolvedValue({ events: six.slice(0, 2) });
    let answer!: (v: unknown) => void;
    api.post.mockReturnValueOnce(new Promise((r) => (answer = r)));
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    page = await mount(<UpcomingList botAutoJoinEnabled={false} />, fakeNative());
    await page.settle();
    expect(page.container.textContent).toContain('Upcoming meetings');
    await click(byText(page.container.querySelector('[data-meeting="m0"]')!, 'Send Notetaker'));
    expect(byText(page.container, 'Sending...')!.hasAttribute('disabled')).toBe(true);
    await click(byText(page.container.querySelector('[data-meeting="m1"]')!, 'Send Notetaker'));
    expect(api.post).toHaveBeenCalledTimes(1);
    expect(api.post).toHaveBeenCalledWith('bot/join', { meetingUrl: 'https://zoom.us/j/0', title: 'Meeting m0', source: 'desktop' });
    await act(async () => answer({ capture: { dispatched: false, reason: 'Privacy mode is on' } }));
    await page.settle();
    expect(alert).toHaveBeenCalledWith('Privacy mode is on');
    expect(api.get).toHaveBeenCalledTimes(2);
    await page.settle(30_000);
    expect(api.get).toHaveBeenCalledTimes(3);
  });

  it('cancelling both questions of a recurring skip sends nothing; re-enable deletes the exclusion', async () => {
    api.get.mockResolvedValue({
      events: [
        meeting('r', { isScheduled: true, isRecurring: true, recurringEventId: 'ser' }),
        meeting('o', { isExcluded: true, exclusionId: 'exc-1' }),
      ],
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    page = await mount(<UpcomingList botAutoJoinEnabled />, fakeNative());
    await page.settle();
    await click(byText(page.container, 'Skip'));
    await page.settle();
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(api.post).not.toHaveBeenCalled();
    confirm.mockReturnValueOnce(false).mockReturnValueOnce(true);
    await click(byText(page.container, 'Skip'));
    await page.settle();
    expect(api.post).toHaveBeenCalledWith('bot/exclusions', {
      calendarProvider: 'google',
      exclusionType: 'series',
      recurringEventId: 'ser',
      eventTitle: 'Meeting r',
    });
    await click(byText(page.container, 'Re-enable'));
    await page.settle();
    expect(api.delete).toHaveBeenCalledWith('bot/exclusions/exc-1');
  });
});

describe('send-notetaker page', () => {
  const user = { id: 'u', email: 'u@x.test', botAutoJoinEnabled: false };

  it('sends the pasted link trimmed, shows a not-dispatched reason, keeps the input on failure', async () => {
    let meetings: unknown[] = [];
    api.get.mockImplementation(async (path: string) => (path === 'bot/meetings' ? { meetings } : { events: [] }));
    page = await mount(<SendNotetakerPage user={user} onBack={() => {}} />, fakeNative());
    await page.settle();
    const input = page.container.querySelector<HTMLInputElement>('#meeting-link')!;
    const send = () => byText(page!.container, 'Send Notetaker', 'button')!;
    await type(input, '   ');
    expect(send().hasAttribute('disabled')).toBe(true);
    await type(input, '  https://zoom.us/j/42  ');
    api.post.mockResolvedValueOnce({ capture: { dispatched: false, reason: 'No seat left' } });
    meetings = [{ id: 'b1', botStatus: 'joining', meetingPlatform: 'zoom', meetingUrl: 'https://zoom.us/j/42' }];
    await click(send());
    await page.settle();
    expect(api.post).toHaveBeenCalledWith('bot/join', { meetingUrl: 'https://zoom.us/j/42' });
    expect(page.container.querySelector('[data-notice]')!.textContent).toBe('No seat left');
    expect(input.value).toBe('');
    expect(page.container.textContent).toContain('Connecting to meeting...');
    expect(page.container.textContent).toContain('Active Sessions');

    api.post.mockRejectedValueOnce(new Error(''));
    await type(input, 'https://zoom.us/j/43');
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    await page.settle();
    expect(page.container.querySelector('[role="alert"]')!.textContent).toBe('Failed to send notetaker');
    expect(input.value).toBe('https://zoom.us/j/43');
  });

  it('polls every 2 s while a bot joins, every 5 s once none joins; drops finished sessions; removes', async () => {
    let meetings: { id: string; botStatus: string }[] = [{ id: 'b1', botStatus: 'joining' }, { id: 'b2', botStatus: 'completed' }];
    api.get.mockImplementation(async (path: string) => (path === 'bot/meetings' ? { meetings } : { events: [] }));
    page = await mount(<SendNotetakerPage user={user} onBack={() => {}} />, fakeNative());
    await page.settle();
    const polls = () => api.get.mock.calls.filter((c) => c[0] === 'bot/meetings').length;
    expect(polls()).toBe(1);
    expect(page.container.querySelectorAll('[data-session]')).toHaveLength(1);
    await page.settle(2_000);
    expect(polls()).toBe(2);
    meetings = [{ id: 'b1', botStatus: 'failed' }];
    await page.settle(2_000);
    expect(polls()).toBe(3);
    await page.settle(4_900);
    expect(polls()).toBe(3);
    await page.settle(100);
    expect(polls()).toBe(4);
    await click(page.container.querySelector('button[aria-label="Remove"]'));
    await page.settle();
    expect(api.delete).toHaveBeenCalledWith('bot/meetings/b1');
    expect(polls()).toBe(5);
  });
});
