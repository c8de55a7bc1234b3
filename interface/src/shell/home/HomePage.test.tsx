import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { Recording } from '../../client/types';
import { byText, click, fakeNative, mount, type, type FakeNative, type Mounted } from '../../test/render';

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }));
const openWebsitePage = vi.hoisted(() => vi.fn(async (_path: string) => {}));
vi.mock('../../client/api', () => ({ api }));
vi.mock('../../client/website', () => ({
  openWebsitePage,
  websiteUrl: (path: string) => `https://site.example/${path}`,
}));
vi.mock('../../auth/UpdateBanner', () => ({ UpdateBanner: () => null }));
vi.mock('../../meetings/AutoCapturePanel', () => ({ AutoCapturePanel: () => null }));
vi.mock('../../notetaker/UpcomingList', () => ({ UpcomingList: () => null }));

import { failedUploads } from '../../uploads/failedUploads';
import { recovered } from '../../recording/recovered';
import { makeFakeBridge } from '../../test/fakeBridge';
import { HomePage, RECORDINGS_CHANGED_EVENT } from './HomePage';

function rec(id: string, change: Partial<Recording> = {}): Recording {
  return {
    id,
    title: `Title ${id}`,
    type: 'memo',
    mediaType: 'audio',
    status: 'ready',
    durationSeconds: 61,
    createdAt: new Date().toISOString(),
    thumbnailUrl: null,
    audioUrl: null,
    ...change,
  };
}
const many = (n: number, from = 0) => Array.from({ length: n }, (_, i) => rec(`r${from + i}`));

let native: FakeNative;
let page: Mounted | null;
const navigate = vi.fn();
const viewRecording = vi.fn();
const signOut = vi.fn();

async function mountHome() {
  page = await mount(
    <HomePage
      user={{ id: 'u1', email: 'a@example.com' }}
      signOut={signOut}
      navigate={navigate}
      viewRecording={viewRecording}
      screenPermission="granted"
    />,
    native,
  );
  await page.settle();
  return page;
}
const shownIds = () => [...page!.container.querySelectorAll('[data-recording]')].map((e) => e.getAttribute('data-recording'));
const entry = (id: string) => page!.container.querySelector(`[data-recording="${id}"]`)!;
async function hover(id: string) {
  await act(async () => {
    entry(id).dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  native = fakeNative();
  api.get.mockReset();
  api.post.mockReset();
  openWebsitePage.mockClear();
  navigate.mockClear();
  viewRecording.mockClear();
  signOut.mockClear();
});
afterEach(() => {
  page?.unmount();
  page = null;
  vi.useRealTimers();
});

describe('home list', () => {
  it('shows 10 of 11 with "Load more", which reads on from the entries shown', async () => {
    api.get.mockResolvedValueOnce({ recordings: many(11) }).mockResolvedValueOnce({ recordings: many(3, 10) });
    await mountHome();
    expect(api.get).toHaveBeenCalledWith('recordings?limit=11&offset=0');
    expect(shownIds()).toHaveLength(10);
    await click(byText(page!.container, 'Load more'));
    await page!.settle();
    expect(api.get).toHaveBeenLastCalledWith('recordings?limit=11&offset=10');
    expect(shownIds()).toEqual(many(13).map((r) => r.id));
    expect(byText(page!.container, 'Load more')).toBeUndefined();
  });

  it('a tab reads its first page; the refresh and the changed event read the current filter again', async () => {
    api.get.mockResolvedValue({ recordings: many(2) });
    await mountHome();
    await click(byText(page!.container, 'Meetings'));
    await page!.settle();
    expect(api.get).toHaveBeenLastCalledWith('recordings?limit=11&offset=0&type=meeting');
    api.get.mockClear();
    await page!.settle(15_000);
    expect(api.get.mock.calls).toEqual([['recordings?limit=11&offset=0&type=meeting']]);
    await act(async () => {
      window.dispatchEvent(new Event(RECORDINGS_CHANGED_EVENT));
    });
    expect(api.get).toHaveBeenCalledTimes(2);
  });

  it('a list that cannot be read shows the error with "Retry", not the welcome of an empty account', async () => {
    api.get.mockRejectedValueOnce(new Error('offline')).mockResolvedValueOnce({ recordings: many(2) });
    await mountHome();
    const text = page!.container.textContent;
    expect(text).not.toContain('Welcome to Tallowick AI!');
    expect(page!.container.querySelector('[data-list-error="block"]')!.textContent).toContain(
      "Couldn't load your recordings: offline",
    );
    await click(byText(page!.container, 'Retry'));
    await page!.settle();
    expect(shownIds()).toEqual(['r0', 'r1']);
    expect(page!.container.querySelector('[data-list-error]')).toBeNull();
  });

  it('a refresh that fails keeps the list with the error over it; the next action clears it', async () => {
    api.get.mockResolvedValueOnce({ recordings: many(2) }).mockRejectedValueOnce(new Error('Service unavailable'));
    await mountHome();
    await page!.settle(15_000);
    expect(shownIds()).toEqual(['r0', 'r1']);
    expect(page!.container.querySelector('[data-list-error="line"]')!.textContent).toContain('Service unavailable');
    api.get.mockResolvedValue({ recordings: many(1, 5) });
    await click(byText(page!.container, 'Meetings'));
    expect(page!.container.querySelector('[data-list-error]')).toBeNull();
    await page!.settle();
    expect(shownIds()).toEqual(['r5']);
  });

  it.each([
    ['the first page of the tab before', 'tab'],
    ['a refresh asked before the tab was chosen', 'refresh'],
  ])('a late answer for %s never replaces the list of the tab shown', async (_, late) => {
    const answers: ((value: unknown) => void)[] = [];
    api.get.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    await mountHome();
    if (late === 'refresh') {
      answers.shift()!({ recordings: many(3) });
      await page!.settle(15_000);
    }
    expect(answers).toHaveLength(1);
    await click(byText(page!.container, 'Meetings'));
    const [stale, meetings] = answers;
    meetings({ recordings: [rec('m1', { type: 'meeting' })] });
    await page!.settle();
    expect(shownIds()).toEqual(['m1']);
    stale({ recordings: many(3) });
    await page!.settle();
    expect(shownIds()).toEqual(['m1']);
    expect(byText(page!.container, 'Meetings')!.getAttribute('aria-selected')).toBe('true');
  });

  it('only a ready recording opens on a click', async () => {
    api.get.mockResolvedValue({ recordings: [rec('ready'), rec('busy', { status: 'transcribing' })] });
    await mountHome();
    await click(entry('busy'));
    await click(entry('ready'));
    expect(viewRecording.mock.calls).toEqual([['ready']]);
    expect(entry('busy').textContent).toContain('Transcribing');
  });

  it('search results replace the list; clearing brings it back', async () => {
    api.get.mockImplementation(async (path: string) =>
      path.startsWith('recordings?search=') ? { recordings: [rec('found')] } : { recordings: many(2) },
    );
    await mountHome();
    const input = page!.container.querySelector('input')!;
    await type(input, 'needle');
    await page!.settle(300);
    expect(api.get).toHaveBeenLastCalledWith('recordings?search=needle&limit=10');
    expect(shownIds()).toEqual(['found']);
    expect(page!.container.textContent).toContain('Results (1)');
    await click(page!.container.querySelector('[aria-label="Clear search"]'));
    expect(shownIds()).toEqual(['r0', 'r1']);
    expect(page!.container.textContent).toContain('Recent');
  });
});

describe('the welcome of an empty account', () => {
  afterEach(() => {
    for (const e of recovered.list()) recovered.dismiss(e.file_path);
  });
  const welcomed = () => page!.container.textContent!.includes('Welcome to Tallowick AI!');
  const recoveredPath = '/data/recording_20250314_093005.wav';

  it.each([
    ['nothing is listed', null, []],
    ['a recording recovered after a crash is listed', 'recovered', [`recovered:${recoveredPath}`]],
    ['a search found an entry', 'search', ['found']],
  ] as const)('shows only while nothing is listed: %s', async (_, with_, listed) => {
    if (with_ === 'recovered') {
      recovered.add([{ file_path: recoveredPath, kind: 'voice', media_type: 'audio', duration_seconds: 3 }]);
    }
    api.get.mockImplementation(async (path: string) =>
      path.startsWith('recordings?search=') ? { recordings: [rec('found')] } : { recordings: [] },
    );
    await mountHome();
    if (with_ === 'search') {
      await type(page!.container.querySelector('input')!, 'needle');
      await page!.settle(300);
    }
    const rows = [...page!.container.querySelectorAll('[data-recording], [data-recovered]')].map((e) =>
      e.hasAttribute('data-recovered') ? `recovered:${e.getAttribute('data-recovered')}` : e.getAttribute('data-recording'),
    );
    expect(rows).toEqual(listed);
    expect(welcomed()).toBe(listed.length === 0);
  });
});

describe('entry actions', () => {
  it('"Copied!" shows only after the link reached the clipboard, for 2 s', async () => {
    api.get.mockResolvedValue({ recordings: [rec('r1')] });
    let release!: () => void;
    api.post.mockReturnValue(new Promise((resolve) => (release = () => resolve({ slug: 'abc' }))));
    await mountHome();
    await hover('r1');
    await click(byText(entry('r1'), 'Link'));
    expect(entry('r1').textContent).not.toContain('Copied!');
    release();
    await page!.settle();
    expect(native.writeText).toHaveBeenCalledWith('https://site.example/s/abc');
    expect(entry('r1').textContent).toContain('Copied!');
    await page!.settle(1999);
    expect(entry('r1').textContent).toContain('Copied!');
    await page!.settle(1);
    expect(entry('r1').textContent).not.toContain('Copied!');
    expect(viewRecording).not.toHaveBeenCalled();
  });

  it('a link that could not be copied says so', async () => {
    api.get.mockImplementation(async (path: string) =>
      path.startsWith('share/') ? { links: [{ slug: 'old' }] } : { recordings: [rec('r1')] },
    );
    api.post.mockResolvedValue({ slug: 'abc' });
    native.writeText.mockRejectedValue('clipboard unavailable');
    await mountHome();
    await hover('r1');
    await click(byText(entry('r1'), 'Link'));
    await page!.settle();
    expect(entry('r1').textContent).toContain('Copy failed');
    expect(entry('r1').textContent).not.toContain('Copied!');
  });

  it('Play and Open open the website page; Play only for a ready recording that is not an image', async () => {
    api.get.mockResolvedValue({
      recordings: [rec('r1'), rec('img', { mediaType: 'image' }), rec('busy', { status: 'uploading' })],
    });
    await mountHome();
    await hover('img');
    expect(byText(entry('img'), 'Play')).toBeUndefined();
    await hover('busy');
    expect(byText(entry('busy'), 'Play')).toBeUndefined();
    await click(byText(entry('busy'), 'Open'));
    expect(openWebsitePage).toHaveBeenLastCalledWith('recordings/busy');
    expect(entry('busy').textContent).toContain('Opened!');
    await hover('r1');
    await click(byText(entry('r1'), 'Play'));
    expect(openWebsitePage).toHaveBeenLastCalledWith('recordings/r1');
    await page!.settle(1500);
    expect(entry('r1').textContent).not.toContain('Opened!');
    expect(viewRecording).not.toHaveBeenCalled();
  });
});

describe('entries by keyboard', () => {
  const rowButton = (id: string) => entry(id).querySelector<HTMLButtonElement>('button')!;
  const focusOn = (element: HTMLElement) => act(async () => element.focus());
  const actionsOf = (id: string) => [...entry(id).querySelectorAll('button')].slice(1).map((b) => b.textContent);

  it('an entry shows its actions while the focus is in it; from below the focus lands on its last action', async () => {
    api.get.mockResolvedValue({ recordings: [rec('r1'), rec('r2')] });
    await mountHome();
    await focusOn(rowButton('r1'));
    expect(actionsOf('r1')).toEqual(['linkLink', 'play_circlePlay', 'open_in_newOpen']);
    await focusOn(rowButton('r2'));
    expect(document.activeElement).toBe(rowButton('r2'));
    expect(actionsOf('r1')).toEqual([]);
    // Shift+Tab back from the entry below: the last action of the one above.
    await focusOn(rowButton('r1'));
    expect(document.activeElement?.textContent).toBe('open_in_newOpen');
  });

  it('the focus from an action of the entry above that is gone already stays on the entry', async () => {
    // WebKit puts a node that has left the document after every other in its order (jsdom before them).
    const compare = Node.prototype.compareDocumentPosition;
    const order = vi.spyOn(Node.prototype, 'compareDocumentPosition').mockImplementation(function (this: Node, other: Node) {
      const relation = compare.call(this, other);
      return relation & Node.DOCUMENT_POSITION_DISCONNECTED
        ? Node.DOCUMENT_POSITION_DISCONNECTED | Node.DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC | Node.DOCUMENT_POSITION_FOLLOWING
        : relation;
    });
    onTestFinished(() => order.mockRestore());
    api.get.mockResolvedValue({ recordings: [rec('r1'), rec('r2')] });
    await mountHome();
    const gone = document.createElement('button');
    await act(async () => {
      rowButton('r2').focus();
      rowButton('r2').dispatchEvent(new FocusEvent('focusin', { bubbles: true, relatedTarget: gone }));
    });
    expect(actionsOf('r2')).toEqual(['linkLink', 'play_circlePlay', 'open_in_newOpen']);
    expect(document.activeElement).toBe(rowButton('r2'));
  });
});

describe('More menu', () => {
  it('runs an entry and closes; the shortcut rows do nothing; a click outside closes it', async () => {
    api.get.mockResolvedValue({ recordings: [] });
    await mountHome();
    const more = byText(page!.container, 'More')!;
    await click(more);
    const labels = [...page!.container.querySelectorAll('[role=menuitem]')].map((e) => e.firstElementChild?.nextElementSibling?.firstElementChild?.textContent);
    expect(labels).toEqual([
      'AI Assistant',
      'Upload File',
      'Upload Clipboard',
      'Send Notetaker',
      'Corvane',
      'Open Web Dashboard',
      'Manage Folders',
      'Manage Integrations',
      'Sign out',
    ]);
    // Only the shortcut this program registers, named by this platform's keys.
    const rows = [...page!.container.querySelectorAll('dl > div')].map((e) => [e.querySelector('dt')!.textContent, e.querySelector('dd')!.textContent]);
    expect(rows).toEqual([['Dictate', 'Ctrl+Shift+Space']]);
    await click(byText(page!.container, 'Dictate', 'dt'));
    expect(page!.container.querySelector('[role=menu]')).not.toBeNull();
    await click(byText(page!.container, 'Manage Folders'));
    expect(openWebsitePage).toHaveBeenCalledWith('library');
    expect(page!.container.querySelector('[role=menu]')).toBeNull();
    await click(more);
    await click(byText(page!.container, 'Corvane'));
    expect(navigate).toHaveBeenCalledWith('corvane');
    await click(more);
    await click(page!.container.querySelector('h1'));
    expect(page!.container.querySelector('[role=menu]')).toBeNull();
  });

  it.each([
    ['More', 'the More menu'],
    ['Settings', 'the settings menu'],
  ])('"Sign out" in %s signs out of the account it names', async (opener) => {
    api.get.mockResolvedValue({ recordings: [] });
    await mountHome();
    await click(opener === 'More' ? byText(page!.container, 'More') : page!.container.querySelector('[aria-label="Settings"]'));
    const entry = byText(page!.container, 'Sign out')!;
    expect(entry.textContent).toContain('a@example.com');
    await click(entry);
    expect(signOut).toHaveBeenCalledTimes(1);
    expect(page!.container.querySelector('[role=menu]')).toBeNull();
  });

  it('the settings menu opens the account settings on the website', async () => {
    api.get.mockResolvedValue({ recordings: [] });
    await mountHome();
    await click(page!.container.querySelector('[aria-label="Settings"]'));
    await click(byText(page!.container, 'Account settings'));
    expect(openWebsitePage).toHaveBeenCalledWith('settings');
  });
});

describe('a failed upload', () => {
  afterEach(() => {
    failedUploads.remove('up1');
    delete window.__TALLOWICK_INTERNALS__;
  });

  it('shows as failed with where the file is kept, and "Retry" sends it again to the same entry', async () => {
    const bridge = makeFakeBridge();
    window.__TALLOWICK_INTERNALS__ = bridge;
    failedUploads.add({
      recordingId: 'up1',
      title: 'Audio Recording',
      filePath: '/data/recordings/a.wav',
      contentType: 'audio/wav',
      deleteAfter: false,
      error: 'Upload failed: Network error',
    });
    api.get.mockResolvedValue({ recordings: [rec('up1', { status: 'uploading' }), rec('r2')] });
    api.post.mockImplementation(async (path: string) => (path === 'recordings/presign' ? { uploadUrl: 'https://store.example/u' } : {}));
    await mountHome();
    expect(entry('up1').textContent).toContain('Failed');
    expect(entry('up1').textContent).toContain('The file is kept at /data/recordings/a.wav');
    await click(byText(entry('up1'), 'Retry'));
    await page!.settle();
    expect(api.post.mock.calls).toEqual([
      ['recordings/presign', { recordingId: 'up1', contentType: 'audio/wav' }],
      ['processing/start', { recordingId: 'up1' }],
    ]);
    expect(bridge.calls).toEqual([
      {
        cmd: 'upload_file_to_presigned_url',
        args: { filePath: '/data/recordings/a.wav', uploadUrl: 'https://store.example/u', contentType: 'audio/wav' },
      },
    ]);
    expect(failedUploads.get('up1')).toBeUndefined();
  });
});

describe('a recovered recording', () => {
  afterEach(() => {
    for (const e of recovered.list()) recovered.dismiss(e.file_path);
    delete window.__TALLOWICK_INTERNALS__;
  });
  const recoveredRow = (path: string) => page!.container.querySelector(`[data-recovered="${path}"]`);

  it('is listed as recovered above the recordings, and "Upload" sends its file as its page would have', async () => {
    const bridge = makeFakeBridge();
    window.__TALLOWICK_INTERNALS__ = bridge;
    const path = '/data/system_audio_20250314_093005.wav';
    recovered.add([{ file_path: path, kind: 'system-audio', media_type: 'audio', duration_seconds: 95.2 }]);
    api.get.mockResolvedValue({ recordings: [rec('r1')] });
    api.post.mockImplementation(async (to: string) =>
      to === 'recordings' ? { recording: { id: 'new1' } } : to === 'recordings/presign' ? { uploadUrl: 'https://store.example/u' } : {},
    );
    await mountHome();
    const row = recoveredRow(path)!;
    expect(row.textContent).toContain('System Audio Recording');
    expect(row.textContent).toContain('Recovered');
    expect(row.textContent).toContain('Recovered after Tallowick closed while recording · 1:35');
    await click(byText(row, 'Upload'));
    await page!.settle();
    expect(api.post.mock.calls[0]).toEqual([
      'recordings',
      { title: expect.stringMatching(/^System Audio Recording /), durationSeconds: 96, type: 'memo' },
    ]);
    expect(api.post.mock.calls.slice(1)).toEqual([
      ['recordings/presign', { recordingId: 'new1', contentType: 'audio/wav' }],
      ['processing/start', { recordingId: 'new1' }],
    ]);
    expect(bridge.calls.filter((c) => c.cmd === 'upload_file_to_presigned_url')).toEqual([
      {
        cmd: 'upload_file_to_presigned_url',
        args: { filePath: path, uploadUrl: 'https://store.example/u', contentType: 'audio/wav' },
      },
    ]);
    expect(recoveredRow(path)).toBeNull();
  });

  it('"Dismiss" forgets it and leaves the file', async () => {
    const bridge = makeFakeBridge();
    window.__TALLOWICK_INTERNALS__ = bridge;
    const path = '/data/recording_20250314_093005.wav';
    recovered.add([{ file_path: path, kind: 'voice', media_type: 'audio', duration_seconds: 3 }]);
    api.get.mockResolvedValue({ recordings: [] });
    await mountHome();
    await click(byText(recoveredRow(path)!, 'Dismiss'));
    expect(recoveredRow(path)).toBeNull();
    expect(recovered.list()).toEqual([]);
    expect(bridge.calls.filter((c) => c.cmd === 'delete_local_file')).toEqual([]);
  });
});

describe('taking the page down', () => {
  it('stops every timer, and nothing goes out afterwards', async () => {
    api.get.mockResolvedValue({ recordings: [rec('r1')] });
    let releaseShare!: () => void;
    api.post.mockReturnValue(new Promise((resolve) => (releaseShare = () => resolve({ slug: 'abc' }))));
    await mountHome();
    // A pending search, a pending share link, an "Opened!" mark and the list refresh.
    await type(page!.container.querySelector('input')!, 'abc');
    await hover('r1');
    await click(byText(entry('r1'), 'Link'));
    await click(byText(entry('r1'), 'Open'));
    expect(vi.getTimerCount()).toBeGreaterThanOrEqual(3);

    page!.unmount();
    page = null;
    expect(vi.getTimerCount()).toBe(0);
    api.get.mockClear();
    releaseShare();
    await vi.advanceTimersByTimeAsync(60_000);
    window.dispatchEvent(new Event(RECORDINGS_CHANGED_EVENT));
    await vi.advanceTimersByTimeAsync(0);
    expect(api.get).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});
