// Sound on the tests' private sound server (tests/desktop/session): a stream to one of its sinks written in
// real time with clicks where they are asked for (sound_feed.mjs), and what a recording holds: a WAV file's
// samples, an MP4's sound, where a click begins and how loud a tone is.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { until } from './desktop.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const run = promisify(execFile);
export const RATE = 48000;

// A sound stream to a sink: silence (or a quiet tone), with clicks (10 ms of 2 kHz at 0.8) where they are
// asked for, written in real time by a process of its own (sound_feed.mjs, which says when the server started
// the stream and when it underran: frame k plays at the start + k / RATE as long as it never did).
export class Feed {
  static async open(sink, { channels = 1, tone = null, clickChannels = null, latencyMs = 20 } = {}) {
    const feed = new Feed({ sink, channels, tone, clickChannels, latencyMs });
    // A node process and pacat to start, on a machine that may be very busy.
    await until(`the stream to ${sink} to play`, () => feed.started || feed.ended, Boolean, 60_000);
    if (feed.ended) throw new Error(`the feed to ${sink} ended: ${feed.log}`);
    return feed;
  }
  constructor(options) {
    this.log = '';
    this.started = false;
    this.ended = false;
    this.underruns = 0;
    this.late = 0;
    this.child = spawn(process.execPath, [join(here, 'sound_feed.mjs'), JSON.stringify(options)], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.setEncoding('utf8').on('data', (t) => (this.log += t));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const m = JSON.parse(line);
      if ('started' in m) this.started = true;
      if ('underruns' in m) this.underruns = m.underruns;
      if ('late' in m) this.late++;
    });
    this.child.stdin.on('error', () => {});
    this.child.on('close', () => (this.ended = true));
  }
  // A click `ms` from now (at least the feed's latency + 150 ms); answers its instant (process.hrtime).
  clickIn(ms) {
    const at = process.hrtime.bigint() + BigInt(Math.round(ms * 1e6));
    this.child.stdin.write(`${JSON.stringify({ click: String(at) })}\n`);
    return at;
  }
  async close() {
    this.child.stdin.end();
    await until('the feed to end', () => this.ended, Boolean, 10_000).catch(() => this.child.kill('SIGKILL'));
  }
}

// A WAV file's format and its samples as floats, one array per channel; `finished` when its header counts
// every byte of the file.
export function readWav(path) {
  const b = readFileSync(path);
  assert.equal(b.toString('latin1', 0, 4), 'RIFF', `${path} is a WAV file`);
  let at = 12;
  let format = null;
  let data = null;
  while (at + 8 <= b.length) {
    const id = b.toString('latin1', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') format = { channels: b.readUInt16LE(at + 10), rate: b.readUInt32LE(at + 12), bits: b.readUInt16LE(at + 22) };
    if (id === 'data') {
      data = { offset: at + 8, size };
      break;
    }
    at += 8 + size + (size & 1);
  }
  assert.ok(format && data, `${path} has its format and data chunks`);
  assert.equal(format.bits, 16);
  const finished = data.offset + data.size === b.length && b.readUInt32LE(4) + 8 === b.length;
  const frames = Math.floor(Math.min(data.size, b.length - data.offset) / (2 * format.channels));
  const channels = Array.from({ length: format.channels }, () => new Float32Array(frames));
  for (let i = 0; i < frames; i++)
    for (let c = 0; c < format.channels; c++) channels[c][i] = b.readInt16LE(data.offset + (i * format.channels + c) * 2) / 32768;
  return { ...format, channels, frames, finished };
}

// The audio of an MP4 as mono floats at RATE, and where it starts against the file's picture (seconds).
export async function readMp4Sound(path) {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,start_time', '-of', 'json', path], { encoding: 'utf8' });
  const streams = JSON.parse(stdout).streams;
  const start = (type) => Number(streams.find((s) => s.codec_type === type)?.start_time ?? 0);
  const decoded = await run('ffmpeg', ['-v', 'error', '-i', path, '-vn', '-ac', '1', '-ar', String(RATE), '-f', 's16le', '-'], { encoding: 'buffer', maxBuffer: 1 << 28 });
  const raw = decoded.stdout;
  const samples = new Float32Array(raw.length / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = raw.readInt16LE(i * 2) / 32768;
  return { samples, rate: RATE, offset: start('audio') - (streams.some((s) => s.codec_type === 'video') ? start('video') : 0) };
}

// The second of the first sample louder than half the click's level, or null.
export function onset(samples, rate, level = 0.4) {
  for (let i = 0; i < samples.length; i++) if (Math.abs(samples[i]) >= level) return i / rate;
  return null;
}

// The level of one frequency in the samples (Goertzel), as the amplitude of a sine.
export function toneLevel(samples, rate, hz) {
  const w = (2 * Math.PI * hz) / rate;
  const k = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (const x of samples) {
    const s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return (2 * Math.sqrt(Math.max(0, power))) / samples.length;
}

// A top-level box of the MP4 by its type, as a fragmented recording has them ("moof") and a remuxed one not.
export function topBoxes(path) {
  const b = readFileSync(path);
  const boxes = [];
  for (let at = 0; at + 8 <= b.length; ) {
    let size = b.readUInt32BE(at);
    const type = b.toString('latin1', at + 4, at + 8);
    if (size === 1) size = Number(b.readBigUInt64BE(at + 8));
    if (size === 0) size = b.length - at;
    if (size < 8) break;
    boxes.push(type);
    at += size;
  }
  return boxes;
}

// The recorders, each with the sink that it hears.
export const RECORDERS = [
  { name: 'the microphone recorder', start: ['start_audio_recording'], stop: 'stop_audio_recording', status: 'get_recording_status', sink: 'mic_feed' },
  { name: 'the system-audio recorder', start: ['start_system_audio_recording'], stop: 'stop_system_audio_recording', status: 'get_system_audio_status', sink: 'speakers' },
  { name: "the screen recording's microphone", start: ['start_screen_recording', { mode: 'fullscreen' }], stop: 'stop_screen_recording', status: 'get_screen_recording_status', sink: 'mic_feed' },
];

// Waits until the recorder's status has counted `seconds`.
export async function recordFor(program, status, seconds) {
  await until(`${seconds} s recorded`, () => program.invoke(status), (s) => s?.duration_seconds >= seconds, 60_000);
}

// One stream to each sink for as long as the tests run, so that the sinks run as a device does, at the
// stream's 20 ms, rather than in the long blocks of an idle sink.
const feeds = new Map();
export async function feedTo(sink, options = {}) {
  const key = JSON.stringify([sink, options]);
  if (!feeds.has(key)) feeds.set(key, Feed.open(sink, options));
  return feeds.get(key);
}
export async function closeFeeds() {
  for (const feed of feeds.values()) await (await feed.catch(() => null))?.close();
  feeds.clear();
}

// The clicks' stream: the server holds a second of it, so that a loaded machine never makes it underrun, and a
// click is written 1.3 s ahead.
const CLICKS = { latencyMs: 1000 };
const CLICK_AHEAD_MS = 1300;

// One recording of `recorder` on the program with a click in it, stopped 0.8 s after the click: the file, how
// long after its start answered the click played (`played`, seconds: about `clickAtS`) and where in the file it
// begins (`at`, seconds; null when it is not there). The click is written before the start (the start's answer
// may take a while: the start is asked for so that it answers about `clickAtS` before the click, as the last
// start of the same recorder took); a recording whose start answered after the click, or during which a feed
// underran, is made again, at most three times.
const startTimes = new Map();
export async function clickInRecording(program, recorder, clickAtS) {
  await feedTo(recorder.sink);
  const feed = await feedTo(recorder.sink, CLICKS);
  for (let attempt = 1; ; attempt++) {
    const before = feed.underruns + feed.late;
    const click = feed.clickIn(CLICK_AHEAD_MS);
    const took = startTimes.get(recorder.name) ?? 0.3;
    const askAt = click - BigInt(Math.round((clickAtS + took) * 1e9));
    while (process.hrtime.bigint() < askAt) await new Promise((r) => setTimeout(r, 1));
    const asked = process.hrtime.bigint();
    await program.invoke(...recorder.start);
    const answered = process.hrtime.bigint();
    startTimes.set(recorder.name, Number(answered - asked) / 1e9);
    const played = Number(click - answered) / 1e9;
    await until('the click to have played', () => process.hrtime.bigint() > click, Boolean, 10_000);
    await recordFor(program, recorder.status, played + 0.8);
    const file = (await program.invoke(recorder.stop)).file_path;
    if ((played <= 0 || feed.underruns + feed.late !== before) && attempt < 3) continue;
    if (file.endsWith('.mp4')) {
      const sound = await readMp4Sound(file);
      const first = onset(sound.samples, sound.rate);
      return { file, played, at: first === null ? null : sound.offset + first };
    }
    const wav = readWav(file);
    assert.ok(wav.finished, `${file} is finished`);
    const loudest = new Float32Array(wav.frames);
    for (const c of wav.channels) for (let i = 0; i < wav.frames; i++) loudest[i] = Math.max(loudest[i], Math.abs(c[i]));
    return { file, played, at: onset(loudest, wav.rate) };
  }
}
