import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COMMENTS_REFRESH_MS, createDetailPage, LINK_CHECK_MS, type DetailDeps } from './page';
import type { RecordingDetail } from './rules';

const DETAIL = { recording: { id: 'r1', title: 'Standup' } } as unknown as RecordingDetail;

function deps(change: Partial<DetailDeps> = {}) {
  const api = {
    get: vi.fn(async (path: string) => {
      if (path.endsWith('/audience')) return { audience: [] };
      if (path.endsWith('/comments')) return { comments: [] };
      return DETAIL;
    }) as DetailDeps['api']['get'],
    post: vi.fn(async () => ({})),
    patch: vi.fn(async () => ({})),
    delete: vi.fn(async () => ({})),
  };
  return { api, checkUser: async () => ({ user: { id: 7 } }), copyLink: async () => true, confirm: () => true, ...change };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the detail page', () => {
  it.each([
    ['a new title', '  Retro ', { title: 'Retro' }],
    ['the same title', 'Standup', null],
    ['an empty title', '   ', null],
  ])('rename to %s', async (_name, typed, patched) => {
    const d = deps();
    const page = createDetailPage('r1', d);
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    page.rename(typed);
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.mocked(d.api.patch).mock.calls).toEqual(patched ? [['recordings/r1', patched]] : []);
    expect(page.state().detail?.recording.title).toBe(patched?.title ?? 'Standup');
    page.stop();
  });

  it('reads the comments every 15 s, shows the check mark for 2 s, and changes nothing once left', async () => {
    const d = deps();
    const page = createDetailPage('r 1', d);
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.state()).toMatchObject({ loading: false, currentUserId: '7' });
    const commentReads = () => vi.mocked(d.api.get).mock.calls.filter(([p]) => p === 'recordings/r%201/comments').length;
    expect(commentReads()).toBe(1);
    await vi.advanceTimersByTimeAsync(COMMENTS_REFRESH_MS);
    expect(commentReads()).toBe(2);

    page.copyLink();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.state().linkCopied).toBe(true);
    await vi.advanceTimersByTimeAsync(LINK_CHECK_MS);
    expect(page.state().linkCopied).toBe(false);

    page.toggleItem({ id: 'i1', isCompleted: false } as never);
    page.stop();
    await vi.advanceTimersByTimeAsync(COMMENTS_REFRESH_MS * 2);
    expect(commentReads()).toBe(2);
    expect(page.state().detail).toBe(DETAIL);
  });
});
