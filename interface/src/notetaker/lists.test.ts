import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBotSessions, createUpcoming, type NotetakerApi } from './lists';
import { FAST_POLL_MS, SLOW_POLL_MS, type BotSession, type UpcomingMeeting } from './notetaker';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const fakeApi = (get: (path: string) => unknown) => ({
  get: vi.fn(async (path: string) => get(path)) as NotetakerApi['get'],
  post: vi.fn(async () => ({})),
  delete: vi.fn(async () => ({})),
});

describe('the upcoming meetings', () => {
  it('run one action at a time and read the list again after it', async () => {
    const m: UpcomingMeeting = { id: 'e1', provider: 'google', title: 'Sync', startTime: '', meetingUrl: 'https://zoom.us/j/1' };
    const api = fakeApi(() => ({ events: [m] }));
    let answer!: () => void;
    api.post.mockImplementation(() => new Promise((resolve) => (answer = () => resolve({}))));
    const upcoming = createUpcoming({ api, confirm: () => true, alert: vi.fn() });
    upcoming.start();
    await vi.advanceTimersByTimeAsync(0);
    const first = upcoming.act(m, 'send');
    void upcoming.act(m, 'skip');
    expect(upcoming.state().running).toBe('google:e1');
    expect(api.post).toHaveBeenCalledTimes(1);
    answer();
    await first;
    expect(upcoming.state().running).toBeNull();
    expect(api.get).toHaveBeenCalledTimes(2);
    upcoming.stop();
  });

  it('an action the service refuses is said under its meeting until the next one goes through', async () => {
    const m: UpcomingMeeting = { id: 'e1', provider: 'google', title: 'Sync', startTime: '', meetingUrl: 'https://zoom.us/j/1' };
    const api = fakeApi(() => ({ events: [m] }));
    api.post.mockRejectedValueOnce(new TypeError('Load failed'));
    const upcoming = createUpcoming({ api, confirm: () => true, alert: vi.fn() });
    upcoming.start();
    await vi.advanceTimersByTimeAsync(0);
    await upcoming.act(m, 'send');
    expect(upcoming.state().failure).toEqual({
      key: 'google:e1',
      text: "Couldn't send the notetaker: Tallowick's service could not be reached.",
    });
    await upcoming.act(m, 'send');
    expect(upcoming.state().failure).toBeNull();
    upcoming.stop();
  });
});

describe('the bot sessions', () => {
  it.each<[string, BotSession[], number]>([
    ['a bot joins', [{ id: 's1', botStatus: 'joining' }], FAST_POLL_MS],
    ['a bot records', [{ id: 's1', botStatus: 'recording' }], SLOW_POLL_MS],
  ])('are read again at the period of what is listed: %s', async (_name, meetings, period) => {
    const api = fakeApi(() => ({ meetings }));
    const sessions = createBotSessions({ api });
    sessions.start();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(period * 3);
    expect(api.get).toHaveBeenCalledTimes(4);
    sessions.stop();
    await vi.advanceTimersByTimeAsync(SLOW_POLL_MS * 2);
    expect(api.get).toHaveBeenCalledTimes(4);
  });

  it.each([
    ['sent', async () => ({}), true, { error: null, notice: null }],
    ['not dispatched', async () => ({ capture: { dispatched: false, reason: 'No seats left' } }), true, { notice: 'No seats left' }],
    ['refused', async () => Promise.reject(new Error('Invalid meeting URL')), false, { error: 'Invalid meeting URL' }],
  ])('a pasted link %s', async (_name, post, sent, shown) => {
    const api = fakeApi(() => ({ meetings: [] }));
    api.post.mockImplementation(post);
    const sessions = createBotSessions({ api });
    sessions.start();
    expect(await sessions.send('  https://meet.google.com/x  ')).toBe(sent);
    expect(api.post).toHaveBeenCalledWith('bot/join', { meetingUrl: 'https://meet.google.com/x' });
    expect(sessions.state()).toMatchObject({ sending: false, ...shown });
    expect(await sessions.send('   ')).toBe(false);
    sessions.stop();
  });

  it('a session that cannot be removed says so at its row; the next removal that works clears it', async () => {
    const api = fakeApi(() => ({ meetings: [{ id: 's1', botStatus: 'joining' }] }));
    api.delete.mockRejectedValueOnce(new Error('Not found'));
    const sessions = createBotSessions({ api });
    sessions.start();
    sessions.remove({ id: 's1', botStatus: 'joining' });
    await vi.advanceTimersByTimeAsync(0);
    expect(sessions.state().removeFailure).toEqual({ id: 's1', text: "Couldn't remove the notetaker: Not found." });
    sessions.remove({ id: 's1', botStatus: 'joining' });
    await vi.advanceTimersByTimeAsync(0);
    expect(sessions.state().removeFailure).toBeNull();
    sessions.stop();
  });
});
