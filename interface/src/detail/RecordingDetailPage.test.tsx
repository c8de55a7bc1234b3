import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { byText, click, fakeNative, mount, type FakeNative, type Mounted } from '../test/render';

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), patch: vi.fn(), delete: vi.fn() }));
vi.mock('../client/api', () => ({ api }));
vi.mock('../client/website', () => ({
  openWebsitePage: vi.fn(async () => {}),
  websiteUrl: (path: string) => `https://site.example/${path}`,
}));
vi.mock('../auth/token', () => ({ checkUser: async () => ({ user: { id: 'me', email: 'me@x.test' } }) }));

import { RecordingDetailPage } from './RecordingDetailPage';

const baseRecording = {
  id: 'r1',
  title: 'Weekly sync',
  type: 'meeting',
  mediaType: 'audio',
  status: 'ready',
  durationSeconds: 125,
  createdAt: '2026-03-10T15:04:00Z',
  thumbnailUrl: null,
  audioUrl: null,
};

let native: FakeNative;
let page: Mounted | null = null;
let answers: Record<string, unknown>;

function serve() {
  api.get.mockImplementation(async (path: string) => {
    if (!(path in answers)) throw new Error(`no answer for ${path}`);
    return answers[path];
  });
}

async function open() {
  page = await mount(<RecordingDetailPage recordingId="r1" onBack={() => {}} />, native);
  await page.settle();
  return page.container;
}

/** Types into the comment field with the cursor at the end (or at `cursor`). */
async function typeComment(text: string, cursor = text.length) {
  const area = page!.container.querySelector('textarea')!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, text);
    area.setSelectionRange(cursor, cursor);
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  native = fakeNative();
  for (const f of Object.values(api)) f.mockReset();
  answers = {
    'recordings/r1': { recording: baseRecording, summary: { sections: { summary: 'From the summary' } } },
    'recordings/r1/comments': { comments: [] },
    'recordings/r1/comments/audience': {
      audience: [
        { userId: 'u1', name: 'Sam Lee', email: 'sam@x.test' },
        { userId: 'u2', name: 'Sasha', email: 'sasha@x.test' },
      ],
    },
  };
  serve();
  api.post.mockResolvedValue({});
  api.patch.mockResolvedValue({});
  api.delete.mockResolvedValue({});
});
afterEach(() => {
  page?.unmount();
  page = null;
  vi.restoreAllMocks();
});

describe('recording detail', () => {
  it('shows the summary fallback under TL;DR and no takeaways or decisions; duration and date', async () => {
    const root = await open();
    expect(root.textContent).toContain('TL;DR');
    expect(root.textContent).toContain('From the summary');
    expect(root.textContent).not.toContain('Key Takeaways');
    expect(root.textContent).not.toContain('Decisions');
    expect(root.querySelector('[data-detail="meta"]')!.textContent).toMatch(/^2:05·Mar 10, 2026, \d+:04 [AP]M$/);
    expect(root.textContent).toContain('Be the first to comment. Use @ to tag teammates.');
  });

  it('a failing read shows "Not Found"; an image recording shows its picture and no duration', async () => {
    delete answers['recordings/r1'];
    let root = await open();
    expect(root.textContent).toContain('Not Found');
    expect(root.textContent).toContain('Recording not found.');
    page!.unmount();
    answers['recordings/r1'] = {
      recording: { ...baseRecording, mediaType: 'image', audioUrl: 'https://img.example/a.png', status: 'summarizing' },
    };
    root = await open();
    expect(root.querySelector('img')!.getAttribute('src')).toBe('https://img.example/a.png');
    expect(root.querySelector('[data-detail="meta"]')!.textContent).not.toContain('2:05');
    expect(root.textContent).toContain('Summarizing...');
    expect(root.textContent).not.toContain('TL;DR');
  });

  it('a thread of deleted comments shows "[deleted]" entries and a heading without a count; answers are not shown', async () => {
    answers['recordings/r1/comments'] = {
      comments: [
        { id: 'c1', body: '<b>gone</b>', author: { id: 'me', name: 'Me' }, createdAt: new Date().toISOString(), deletedAt: '2026-01-01' },
        { id: 'c2', body: 'reply', author: { id: 'x' }, createdAt: new Date().toISOString(), deletedAt: '2026-01-01', parentCommentId: 'c1' },
      ],
    };
    const root = await open();
    expect([...root.querySelectorAll('[data-heading]')].map((h) => h.textContent)).toContain('Comments');
    const entries = root.querySelectorAll('[data-comment]');
    expect(entries).toHaveLength(1);
    expect(entries[0]!.textContent).toContain('[deleted]');
    expect(entries[0]!.textContent).toContain('This comment was deleted.');
    expect(byText(root, 'Delete')).toBeUndefined();
  });

  it('shows bodies as text with their mentions marked, and deletes an own comment after the question', async () => {
    answers['recordings/r1/comments'] = {
      comments: [
        { id: 'c1', body: '@Sam <img src=x onerror=alert(1)>', bodyMentions: [{ offset: 0, length: 4 }], author: { id: 'me', name: 'Me Too' }, createdAt: new Date().toISOString() },
        { id: 'c2', body: 'not mine', author: { id: 'other', email: 'o@x.test' }, createdAt: new Date().toISOString() },
      ],
    };
    const root = await open();
    expect(root.textContent).toContain('Comments (2)');
    expect(root.querySelector('[data-comment="c1"] img')).toBeNull();
    expect(root.querySelector('[data-comment="c1"] [data-mention]')!.textContent).toBe('@Sam');
    expect(root.querySelector('[data-comment="c2"]')!.textContent).toContain('o@x.test');
    expect(root.querySelector('[data-comment="c2"] button')).toBeNull();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await click(byText(root.querySelector('[data-comment="c1"]')!, 'Delete'));
    expect(api.delete).not.toHaveBeenCalled();
    await click(byText(root.querySelector('[data-comment="c1"]')!, 'Delete'));
    await page!.settle();
    expect(confirm).toHaveBeenCalledWith('Delete this comment?');
    expect(api.delete).toHaveBeenCalledWith('recordings/r1/comments/c1');
  });

  it('a chosen suggestion edits the draft exactly and is posted as a mention', async () => {
    const root = await open();
    await typeComment('@');
    expect([...root.querySelectorAll('[role="option"]')].map((o) => o.textContent)).toEqual(['Sam Lee', 'Sasha']);
    await typeComment('mail me at a@sa');
    expect(root.querySelector('[role="option"]')).toBeNull();
    await typeComment('Thanks @sa for it', 10);
    await click(byText(root, 'Sam Lee'));
    const area = root.querySelector('textarea')!;
    expect(area.value).toBe('Thanks @Sam Lee  for it');
    expect(area.selectionStart).toBe(16);
    expect(root.textContent).toContain('23/2000');
    await click(byText(root, 'Post'));
    await page!.settle();
    expect(api.post).toHaveBeenCalledWith('recordings/r1/comments', {
      body: 'Thanks @Sam Lee  for it',
      mentions: [{ offset: 7, length: 8, userId: 'u1', name: 'Sam Lee' }],
    });
    expect(area.value).toBe('');
  });

  it('a failed post keeps the draft and says so under the field; the next post clears it; a blank draft cannot be posted', async () => {
    api.post.mockRejectedValueOnce(new TypeError('Load failed'));
    const root = await open();
    await typeComment('   ');
    expect((byText(root, 'Post') as HTMLButtonElement).disabled).toBe(true);
    await typeComment('keep me');
    await click(byText(root, 'Post'));
    await page!.settle();
    expect(root.querySelector('textarea')!.value).toBe('keep me');
    expect(root.querySelector('[data-comment-error]')!.textContent).toBe(
      "Couldn't post your comment: Tallowick's service could not be reached. Your text is kept.",
    );
    expect(root.querySelector('textarea')!.getAttribute('aria-invalid')).toBe('true');
    await click(byText(root, 'Post'));
    await page!.settle();
    expect(root.querySelector('[data-comment-error]')).toBeNull();
    expect(root.querySelector('textarea')!.value).toBe('');
  });

  it('the suggestions by keyboard: the arrows mark one, Enter or Tab takes it, Esc closes them', async () => {
    const root = await open();
    const area = root.querySelector('textarea')!;
    const key = (k: string, shiftKey = false) =>
      act(async () => {
        area.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true }));
      });
    const marked = () => root.querySelector('[role="option"][aria-selected="true"]')?.textContent;
    await typeComment('Hi @');
    expect(marked()).toBe('Sam Lee');
    expect(area.getAttribute('aria-activedescendant')).toBe(root.querySelector('[role="option"][aria-selected="true"]')!.id);
    await key('ArrowDown');
    expect(marked()).toBe('Sasha');
    await key('ArrowDown');
    expect(marked()).toBe('Sam Lee');
    await key('ArrowUp');
    await key('Enter');
    expect(area.value).toBe('Hi @Sasha ');
    expect(root.querySelector('[role="option"]')).toBeNull();

    await typeComment('Hi @Sasha and @s');
    await key('Tab');
    expect(area.value).toBe('Hi @Sasha and @Sam Lee ');
    await typeComment('Hi @Sasha and @Sam Lee, @');
    await key('Escape');
    expect(root.querySelector('[role="option"]')).toBeNull();
    await click(byText(root, 'Post'));
    await page!.settle();
    expect(api.post.mock.calls[0]![1]).toMatchObject({ mentions: [{ name: 'Sasha' }, { name: 'Sam Lee' }] });
  });

  it('renames on leaving the field; a blank or unchanged title sends nothing; Escape keeps the title', async () => {
    const root = await open();
    const rename = async (text: string, key?: string) => {
      await click(root.querySelector('h1[title="Click to rename"]'));
      const input = root.querySelector<HTMLInputElement>('input[aria-label="Title"]')!;
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await act(async () => {
        if (key) input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
        else input.blur();
      });
      await page!.settle();
    };
    await rename('   ');
    await rename('Weekly sync ');
    await rename('Other', 'Escape');
    expect(api.patch).not.toHaveBeenCalled();
    await rename('  Renamed  ', 'Enter');
    expect(api.patch).toHaveBeenCalledWith('recordings/r1', { title: 'Renamed' });
    expect(root.querySelector('h1')!.textContent).toBe('Renamed');
  });

  it('toggles an action item; the share link is made from the slug, with the fallback', async () => {
    answers['recordings/r1'] = {
      recording: baseRecording,
      actionItems: [
        { id: 'a1', text: 'Write notes', isCompleted: false },
        { id: 'a2', text: 'Book room', isCompleted: true },
      ],
    };
    answers['share/recording/r1'] = { links: [{ slug: 'old' }] };
    const root = await open();
    expect(root.textContent).toContain('Action Items (1/2)');
    await click(root.querySelector('[data-action-item="a1"]'));
    await page!.settle();
    expect(api.patch).toHaveBeenCalledWith('recordings/r1/action-items/a1', { isCompleted: true });
    expect(root.textContent).toContain('Action Items (2/2)');

    api.post.mockResolvedValueOnce({ slug: 'new1', shareUrl: 'https://elsewhere.example/x' });
    await click(root.querySelector('button[aria-label="Copy share link"]'));
    await page!.settle();
    expect(native.writeText).toHaveBeenLastCalledWith('https://site.example/s/new1');
    expect(root.querySelector('button[aria-label="Copy share link"]')!.textContent).toBe('check');
    api.post.mockRejectedValueOnce(new Error('no'));
    await click(root.querySelector('button[aria-label="Copy share link"]'));
    await page!.settle();
    expect(native.writeText).toHaveBeenLastCalledWith('https://site.example/s/old');
  });
});
