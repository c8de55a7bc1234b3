import { beforeEach, describe, expect, it, vi } from 'vitest';

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }));
vi.mock('../client/api', () => ({ api }));
vi.mock('../client/website', () => ({ websiteUrl: (path: string) => `https://site.example/${path}` }));

import { copyShareLink } from './share';

const refused = () => Promise.reject(new Error('409 exists'));

beforeEach(() => {
  api.get.mockReset();
  api.post.mockReset();
});

describe('copyShareLink', () => {
  it.each<[string, () => Promise<unknown>, (() => Promise<unknown>) | null, string | null]>([
    ['the answered share URL', async () => ({ shareUrl: 'https://short.example/x', slug: 'x' }), null, 'https://short.example/x'],
    ['the slug on the website', async () => ({ slug: 'abc' }), null, 'https://site.example/s/abc'],
    ['the existing link when creating fails', refused, async () => ({ links: [{ slug: 'old' }, { slug: 'older' }] }), 'https://site.example/s/old'],
    ['the existing link when the answer has no link', async () => ({}), async () => ({ links: [{ slug: 'old' }] }), 'https://site.example/s/old'],
    ['nothing when no link exists', refused, async () => ({ links: [] }), null],
    ['nothing when the first link has no slug', refused, async () => ({ links: [{}] }), null],
    ['nothing when both calls fail', refused, refused, null],
  ])('copies %s', async (_name, create, existing, copied) => {
    api.post.mockImplementation(create);
    if (existing) api.get.mockImplementation(existing);
    const written: string[] = [];
    const ok = await copyShareLink('rec 1', async (text) => void written.push(text));
    expect(ok).toBe(copied !== null);
    expect(written).toEqual(copied ? [copied] : []);
    expect(api.post).toHaveBeenCalledWith('share/create', { recordingId: 'rec 1' });
    if (existing) expect(api.get).toHaveBeenCalledWith('share/recording/rec%201');
    else expect(api.get).not.toHaveBeenCalled();
  });

  it('a clipboard that refuses the new link falls back, and fails when it refuses that too', async () => {
    api.post.mockResolvedValue({ slug: 'new' });
    api.get.mockResolvedValue({ links: [{ slug: 'old' }] });
    const tried: string[] = [];
    const ok = await copyShareLink('r1', async (text) => {
      tried.push(text);
      throw 'clipboard unavailable';
    });
    expect(ok).toBe(false);
    expect(tried).toEqual(['https://site.example/s/new', 'https://site.example/s/old']);
  });
});
