// The pure rules of dictation's texts: what a streamed result adds to the typed text, the texts of stream
// errors, and what the banner says. Lengths and positions count UTF-16 code units, as strings do here.

/** The number of leading code units in which two texts agree. */
export function commonPrefix(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  return i;
}

const endsInSpace = (text: string) => /\s$/.test(text);

/** The texts of one streamed session that decide what is typed next. */
export interface StreamTexts {
  /** Everything handed to typing so far in this session, queued or typed. */
  typed: string;
  /** The text of the segments that the recogniser has finished. */
  committed: string;
}

/**
 * A cloud result: the full text is the committed text followed directly by the result's. When it goes on from
 * what was typed, only the new end is typed; when the recogniser changed words that were already typed, the
 * typed text follows it and nothing is typed (what is on the screen stays).
 */
export function assembleCloud(texts: StreamTexts, text: string, isFinal: boolean): StreamTexts & { chunk: string | null } {
  const full = texts.committed + text;
  let chunk: string | null = null;
  if (full.startsWith(texts.typed)) {
    const rest = full.slice(texts.typed.length);
    if (rest !== '') chunk = rest;
  }
  return { typed: full, committed: isFinal ? full : texts.committed, chunk };
}

/** The texts of the live engine, which cuts results into segments. */
export interface LiveTexts extends StreamTexts {
  /** The raw result text at the last segment restart; results that begin with it have it cut off. */
  segmentBase: string;
  /** The raw text of the last result. */
  previous: string;
}

export interface LiveMerge extends LiveTexts {
  /** What to type, in order. */
  chunks: string[];
  /** Set when the result was taken as a new segment that the recogniser started by itself. */
  implicitRestart: { typed: number; text: number } | null;
}

/** Share of the previous result that a new live result must repeat from its start not to start a segment. */
export const SEGMENT_REPEAT_SHARE = 0.5;

/** A result of the live engine merged into its texts. */
export function mergeLive(texts: LiveTexts, result: string): LiveMerge {
  const previousResult = texts.previous;
  let { typed, committed, segmentBase } = texts;
  const chunks: string[] = [];
  const done = (implicitRestart: LiveMerge['implicitRestart'] = null): LiveMerge => ({
    typed,
    committed,
    segmentBase,
    previous: result,
    chunks,
    implicitRestart,
  });

  let t = result;
  if (segmentBase !== '') {
    if (t.startsWith(segmentBase)) {
      t = t.slice(segmentBase.length);
      if (t.trim() === '') return done();
    } else {
      segmentBase = '';
    }
  }

  let candidate = committed + t;
  let restart: LiveMerge['implicitRestart'] = null;
  if (
    t !== '' &&
    typed !== '' &&
    previousResult !== '' &&
    !candidate.startsWith(typed) &&
    commonPrefix(t, previousResult) < SEGMENT_REPEAT_SHARE * previousResult.length
  ) {
    restart = { typed: typed.length, text: t.length };
    segmentBase = previousResult;
    if (!endsInSpace(typed)) {
      typed += ' ';
      chunks.push(' ');
    }
    committed = typed;
    candidate = committed + t;
  }

  if (candidate.length > typed.length) {
    if (candidate.startsWith(typed)) {
      chunks.push(candidate.slice(typed.length));
    } else {
      const s = candidate.indexOf(' ', commonPrefix(candidate, typed));
      if (s !== -1 && s !== candidate.length - 1) chunks.push(candidate.slice(s));
    }
    typed = candidate;
  }
  return done(restart);
}

/** The live engine's segment restart: the typed text is committed, with a blank after it when it needs one. */
export function commitSegment(texts: LiveTexts): LiveTexts & { chunk: string | null } {
  const blank = texts.typed !== '' && !endsInSpace(texts.typed);
  const typed = blank ? `${texts.typed} ` : texts.typed;
  return { ...texts, typed, committed: typed, segmentBase: texts.previous, chunk: blank ? ' ' : null };
}

/** The payload of "dictate-live://error"; either member may be absent. */
export interface StreamErrorPayload {
  reason?: string | null;
  message?: string | null;
}

const REASON_TEXTS: Record<string, string> = {
  daily_limit_reached: 'Daily dictation limit reached — try again tomorrow.',
  session_limit: 'Session ended at the 10-minute limit.',
};

/** Texts of the recogniser that pass by themselves and are not shown. */
const TRANSIENT = /cancel|no speech|1110|1101|301/i;

/**
 * What a stream error shows: its text; whether it is the recogniser's own (without a reason), and whether it is
 * one of the recogniser's passing errors that are ignored.
 */
export function streamErrorText(payload: unknown): { text: string; recognizer: boolean; transient: boolean } {
  const p = (payload !== null && typeof payload === 'object' ? payload : {}) as StreamErrorPayload;
  const message = typeof p.message === 'string' && p.message !== '' ? p.message : null;
  const reason = typeof p.reason === 'string' && p.reason !== '' ? p.reason : null;
  if (reason !== null) {
    const text =
      reason === 'network'
        ? (message ?? "Couldn't reach the dictation service.")
        : Object.hasOwn(REASON_TEXTS, reason)
          ? REASON_TEXTS[reason]
          : (message ?? reason);
    return { text, recognizer: false, transient: false };
  }
  const text = message ?? 'Unknown error';
  return { text, recognizer: true, transient: TRANSIENT.test(text) };
}

/** The interface's name of the global hotkey. */
export function hotkeyLabel(platform: string = typeof navigator === 'undefined' ? '' : navigator.platform): string {
  return /mac/i.test(platform) ? '⌘⇧Space' : 'Ctrl+Shift+Space';
}

/** The banner's line for the last transcript, cut to 40 characters. */
export function lastTranscriptLine(transcript: string): string {
  const cut = transcript.length > 40 ? `${transcript.slice(0, 39)}…` : transcript;
  return `Last: "${cut}"`;
}
