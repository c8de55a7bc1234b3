import { describe, expect, it } from 'vitest';
import { bannerContent, engineChoices, NATIVE_UNAVAILABLE } from './banner';
import type { DictationStatus } from './controller';
import { hotkeyLabel, lastTranscriptLine, mergeLive } from './text';

const base: DictationStatus = {
  state: 'idle',
  mode: 'standard',
  errorMessage: null,
  lastTranscript: null,
  needsAccessibility: false,
  needsModel: false,
  hotkeyConflict: false,
  model: 'available',
  modelPath: null,
  modelDownload: null,
  modelError: null,
  nativeAvailable: true,
};
const K = 'Ctrl+Shift+Space';

describe('the dictation banner', () => {
  it.each([
    [{ needsAccessibility: true, needsModel: true }, 'Accessibility permission needed', 'Click to set up', '#f59e0b'],
    // The model's rows follow its status, and never hide a session under way.
    [{ model: 'missing' }, 'Speech model missing', 'Needed to dictate offline: download it or click to set up', '#f59e0b'],
    [{ model: 'missing', needsModel: true, state: 'recording' }, 'Listening…', `Press ${K} to stop`, '#b7102a'],
    [{ model: 'missing', state: 'transcribing' }, 'Transcribing…', `Press ${K} to stop`, '#b7102a'],
    [{ model: 'missing', mode: 'cloud' }, 'Voxwide ready', `Press ${K} anywhere`, '#22c55e'],
    // The model's rows are the standard engine's: another engine shows its own.
    [{ model: 'missing', mode: 'cloud', needsModel: true }, 'Voxwide ready', `Press ${K} anywhere`, '#22c55e'],
    [{ modelError: 'Speech model download failed: HTTP 503', mode: 'cloud', state: 'error', errorMessage: 'Failed to start cloud dictation: 401' }, 'Dictation error', 'Failed to start cloud dictation: 401', '#ef4444'],
    [{ modelDownload: { received: 1, total: 2 }, mode: 'live', state: 'error', errorMessage: 'Failed to start dictation: no' }, 'Dictation error', 'Failed to start dictation: no', '#ef4444'],
    [{ model: 'missing', modelError: 'Speech model download failed: HTTP 503', state: 'error', errorMessage: 'x' }, 'Speech model download failed', 'Speech model download failed: HTTP 503', '#f59e0b'],
    [{ model: 'checking' }, 'Voxwide', 'Checking the speech model…', '#8a8a8e'],
    [{ model: 'checking', mode: 'live' }, 'Voxwide — Live mode', `Press ${K} anywhere`, '#22c55e'],
    [{ model: 'unknown' }, 'Speech model not checked', `Press ${K} to check it again`, '#f59e0b'],
    [{ model: 'missing', modelDownload: { received: 0, total: null } }, 'Downloading speech model…', '0.0 MB', '#f59e0b'],
    [{ model: 'missing', modelDownload: { received: 74_000_000, total: 148_000_000 } }, 'Downloading speech model… 50%', '74.0 of 148.0 MB', '#f59e0b'],
    [{ model: 'missing', modelError: 'Speech model download failed: HTTP 503' }, 'Speech model download failed', 'Speech model download failed: HTTP 503', '#f59e0b'],
    // A dictation that worked: the model is there, and the banner says ready with its text.
    [{ model: 'available', lastTranscript: 'hello world' }, 'Voxwide ready', 'Last: "hello world"', '#22c55e'],
    [{ hotkeyConflict: true }, 'Hotkey conflict', `${K} is taken by another app`, '#f59e0b'],
    [{ state: 'transcribing' }, 'Transcribing…', `Press ${K} to stop`, '#b7102a'],
    [{ state: 'live-listening' }, 'Listening (Live)…', `Press ${K} to stop`, '#b7102a'],
    [{ state: 'starting' }, 'Listening…', `Press ${K} to stop`, '#b7102a'],
    [{ state: 'error', errorMessage: 'Paste failed' }, 'Dictation error', 'Paste failed', '#ef4444'],
    // "Nothing to paste" ends in idle: the banner shows its ready texts.
    [{ errorMessage: 'Nothing to paste' }, 'Voxwide ready', `Press ${K} anywhere`, '#22c55e'],
    [{ mode: 'live' }, 'Voxwide — Live mode', `Press ${K} anywhere`, '#22c55e'],
    [{ lastTranscript: 'x'.repeat(41) }, 'Voxwide ready', `Last: "${'x'.repeat(39)}…"`, '#22c55e'],
  ] as [Partial<DictationStatus>, string, string, string][])('%j', (change, title, subtitle, dot) => {
    expect(bannerContent({ ...base, ...change }, K)).toMatchObject({ title, subtitle, dot });
  });

  it('asks for set-up while a flag is set; is busy (no picker) in the four session states', () => {
    expect(bannerContent({ ...base, model: 'missing', needsModel: true }, K).setup).toBe(true);
    expect(bannerContent(base, K).setup).toBe(false);
    for (const state of ['recording', 'live-listening', 'transcribing', 'starting'] as const)
      expect(bannerContent({ ...base, state, needsAccessibility: true }, K)).toMatchObject({ busy: true, pulse: true, dot: '#f59e0b' });
    for (const state of ['idle', 'error', 'permission-needed'] as const) expect(bannerContent({ ...base, state }, K).busy).toBe(false);
  });

  it('offers the download where the model is missing, its bar while it runs, a retry after a failure', () => {
    const where = expect.stringContaining('models/ in your data folder');
    expect(bannerContent({ ...base, model: 'missing' }, K).model).toEqual({ action: 'download', where });
    expect(bannerContent({ ...base, model: 'missing', modelError: 'x' }, K)).toMatchObject({ model: { action: 'retry', where }, wrap: true });
    expect(bannerContent({ ...base, state: 'error', errorMessage: 'Failed to start dictation: no' }, K).wrap).toBe(true);
    expect(bannerContent({ ...base, model: 'missing' }, K).wrap).toBe(false);
    const running = bannerContent({ ...base, model: 'missing', modelDownload: { received: 1, total: 2 } }, K);
    expect(running).toMatchObject({ model: { action: 'progress', percent: 50 }, setup: false, pulse: true, busy: false });
    expect(bannerContent(base, K).model).toBeNull();
  });

  it('offers the Native engine only where the desktop has voice typing of its own', () => {
    const offered = (nativeAvailable: boolean) =>
      engineChoices({ nativeAvailable }).map((e) => [e.title, e.available, e.subtitle]);
    expect(offered(true)).toEqual([
      ['Standard', true, 'Offline · pastes after you stop'],
      ['Native', true, 'Offline · uses OS dictation'],
      ['Cloud', true, 'Real-time · best quality'],
    ]);
    expect(offered(false)[1]).toEqual(['Native', false, NATIVE_UNAVAILABLE]);
    expect(offered(false).filter((e) => e[1])).toHaveLength(2);
  });

  it('the hotkey label and the last transcript line', () => {
    expect(hotkeyLabel('Win32')).toBe('Ctrl+Shift+Space');
    expect(hotkeyLabel('MacIntel')).toBe('⌘⇧Space');
    expect(lastTranscriptLine('x'.repeat(40))).toBe(`Last: "${'x'.repeat(40)}"`);
  });
});

describe('the live merge', () => {
  const empty = { typed: '', committed: '', segmentBase: '', previous: '' };
  it('a result that shares less than half of the previous one from its start is a new segment', () => {
    const first = mergeLive(empty, 'hello world');
    expect(first.chunks).toEqual(['hello world']);
    const next = mergeLive(first, 'good morning');
    expect(next.implicitRestart).toEqual({ typed: 11, text: 12 });
    expect(next.chunks).toEqual([' ', 'good morning']);
    expect(next).toMatchObject({ committed: 'hello world ', typed: 'hello world good morning', segmentBase: 'hello world' });
  });

  it('a corrected word types from the first blank after the agreement; a shorter result types nothing', () => {
    const first = mergeLive(empty, 'hello wrld');
    const next = mergeLive(first, 'hello world today');
    expect(next.implicitRestart).toBeNull();
    expect(next.chunks).toEqual([' today']);
    expect(next.typed).toBe('hello world today');
    expect(mergeLive(next, 'hello world toda').chunks).toEqual([]);
  });
});
