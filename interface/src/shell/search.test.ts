import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Recording } from '../client/types';
import { Search, searchPath } from './search';

const found = (id: string) => ({ recordings: [{ id } as Recording] });

/** A fetch whose answers the test releases one by one. */
function pendingFetch() {
  const calls: { path: string; answer: (value: unknown) => void; fail: (error: unknown) => void }[] = [];
  const fetch = (path: string) =>
    new Promise<never>((answer, fail) => calls.push({ path, answer: answer as (v: unknown) => void, fail }));
  return { calls, fetch };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('search', () => {
  it('trims and encodes the text', () => {
    expect(searchPath('  q&a notes / 1 ')).toBe('recordings?search=q%26a%20notes%20%2F%201&limit=10');
  });

  it('asks 300 ms after the last change, once', async () => {
    const { calls, fetch } = pendingFetch();
    const results = vi.fn();
    const search = new Search(fetch, results);
    search.change('w');
    await vi.advanceTimersByTimeAsync(200);
    search.change('we');
    await vi.advanceTimersByTimeAsync(299);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.path)).toEqual(['recordings?search=we&limit=10']);
    calls[0].answer(found('r1'));
    await vi.advanceTimersByTimeAsync(0);
    expect(results.mock.calls).toEqual([[[{ id: 'r1' }]]]);
  });

  it.each(['', ' ', '   \t '])('blank text %j sends nothing and brings the list back', async (text) => {
    const { calls, fetch } = pendingFetch();
    const results = vi.fn();
    const search = new Search(fetch, results);
    search.change('abc');
    search.change(text);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(0);
    expect(results.mock.calls).toEqual([[null]]);
  });

  it('an older answer never replaces a newer one', async () => {
    const { calls, fetch } = pendingFetch();
    const results = vi.fn();
    const search = new Search(fetch, results);
    search.change('a');
    await vi.advanceTimersByTimeAsync(300);
    search.change('ab');
    await vi.advanceTimersByTimeAsync(300);
    expect(calls).toHaveLength(2);
    calls[1].answer(found('new'));
    calls[0].answer(found('old'));
    await vi.advanceTimersByTimeAsync(0);
    expect(results.mock.calls).toEqual([[[{ id: 'new' }]]]);
  });

  it('no answer comes back after the field was cleared', async () => {
    const { calls, fetch } = pendingFetch();
    const results = vi.fn();
    const search = new Search(fetch, results);
    search.change('a');
    await vi.advanceTimersByTimeAsync(300);
    search.change('');
    calls[0].answer(found('late'));
    await vi.advanceTimersByTimeAsync(0);
    expect(results.mock.calls).toEqual([[null]]);
  });

  it('a failing search gives an empty list; a missing list too', async () => {
    const { calls, fetch } = pendingFetch();
    const results = vi.fn();
    const search = new Search(fetch, results);
    search.change('a');
    await vi.advanceTimersByTimeAsync(300);
    calls[0].fail(new Error('offline'));
    await vi.advanceTimersByTimeAsync(0);
    search.change('b');
    await vi.advanceTimersByTimeAsync(300);
    calls[1].answer({});
    await vi.advanceTimersByTimeAsync(0);
    expect(results.mock.calls).toEqual([[[]], [[]]]);
  });

  it('after dispose no timer remains, nothing is sent and no answer is delivered', async () => {
    const { calls, fetch } = pendingFetch();
    const results = vi.fn();
    const search = new Search(fetch, results);
    search.change('a');
    await vi.advanceTimersByTimeAsync(300);
    search.change('ab');
    search.dispose();
    expect(vi.getTimerCount()).toBe(0);
    search.change('abc');
    await vi.advanceTimersByTimeAsync(1000);
    calls[0].answer(found('late'));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(1);
    expect(results).not.toHaveBeenCalled();
  });
});
