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

  it.each([
    ['a rename', (p: ReturnType<typeof createDetailPage>) => p.rename('Retro'), 'patch', 'header', "Couldn't rename it to “Retro”: offline."],
    [
      'an action item',
      (p: ReturnType<typeof createDetailPage>) => p.toggleItem({ id: 'i1', text: 'Book room', isCompleted: false }),
      'patch',
      'items',
      "Couldn't mark “Book room” done: offline.",
    ],
    ['a deletion', (p: ReturnType<typeof createDetailPage>) => p.deleteComment({ id: 'c1' } as never), 'delete', 'thread', "Couldn't delete the comment: offline."],
  ] as const)('%s that fails is said where it was asked, tried again, and cleared once it goes through', async (_, act, method, where, text) => {
    const d = deps();
    vi.mocked(d.api[method]).mockRejectedValueOnce(new Error('offline'));
    const page = createDetailPage('r1', d);
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    act(page);
    await vi.advanceTimersByTimeAsync(0);
    expect(page.state().failure).toMatchObject({ where, text });
    const retry = page.state().failure!.retry;
    if (retry) retry();
    else act(page);
    await vi.advanceTimersByTimeAsync(0);
    expect(page.state().failure).toBeNull();
    expect(vi.mocked(d.api[method]).mock.calls).toHaveLength(2);
    expect(vi.mocked(d.api[method]).mock.calls[1]).toEqual(vi.mocked(d.api[method]).mock.calls[0]);
    page.stop();
  });

  it('a link that cannot be copied says so; a service that cannot be reached is said in words', async () => {
    const d = deps({ copyLink: async () => false });
    const page = createDetailPage('r1', d);
    page.start();
    await vi.advanceTimersByTimeAsync(0);
    page.copyLink();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.state()).toMatchObject({ linkCopied: false, failure: { where: 'header', text: "Couldn't copy the share link. Try again in a moment." } });
    vi.mocked(d.api.patch).mockRejectedValueOnce(new TypeError('Load failed'));
    page.rename('Retro');
    await vi.advanceTimersByTimeAsync(0);
    expect(page.state().failure?.text).toBe("Couldn't rename it to “Retro”: Tallowick's service could not be reached.");
    page.stop();
  });
});
