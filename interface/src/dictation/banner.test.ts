import { describe, expect, it } from 'vitest';
import { bannerContent } from './banner';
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
};
const K = 'Ctrl+Shift+Space';

describe('the dictation banner', () => {
  it.each([
    [{ needsAccessibility: true, needsModel: true }, 'Accessibility permission needed', 'Click to set up', '#f59e0b'],
    [{ needsModel: true, state: 'recording' }, 'Speech model missing', 'Click to fix', '#f59e0b'],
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
    expect(bannerContent({ ...base, needsModel: true }, K).setup).toBe(true);
    expect(bannerContent(base, K).setup).toBe(false);
    for (const state of ['recording', 'live-listening', 'transcribing', 'starting'] as const)
      expect(bannerContent({ ...base, state, needsModel: true }, K)).toMatchObject({ busy: true, dot: '#f59e0b' });
    for (const state of ['idle', 'error', 'permission-needed'] as const) expect(bannerContent({ ...base, state }, K).busy).toBe(false);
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
