// The writer of one sound stream to a sink (tests/desktop/sound.mjs `Feed`), in a process of its own so that
// no work of the test's holds up its writes: `node sound_feed.mjs '{"sink":..., "channels":..., "tone":...,
// "clickChannels":..., "latencyMs":...}'`. It writes silence (or the tone) through pacat in real time from the
// moment the server starts the stream, with the server holding `latencyMs` of it (20 ms keeps the sink running
// as a device does; a second or so lets the writer be held up that long without an underrun) and the pipe
// 150 ms more, a click (10 ms of 2 kHz at 0.8) at each instant its standard input names (a line {"click": NS},
// NS on the monotonic clock that process.hrtime reads, at least `latencyMs` + 150 ms ahead), and tells on its
// standard output that the stream started ({"started": NS}), each underrun ({"underruns": N}) and a click it
// got too late ({"late": NS}).
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const RATE = 48000;
const { sink, channels = 1, tone = null, clickChannels = null, latencyMs = 20 } = JSON.parse(process.argv[2]);
// What is written runs ahead of the clock by this much: the server's buffer and 150 ms in the pipe.
const LEAD_NS = BigInt(latencyMs + 150) * 1_000_000n;
const clickOn = clickChannels ?? Array.from({ length: channels }, (_, i) => i);
const clicks = [];
let written = 0;
let begin = null; // when frame 0 played
let underruns = 0;
let log = '';

const tell = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
const pacat = spawn('pacat', ['-v', '--playback', `--device=${sink}`, '--raw', '--format=s16le', `--rate=${RATE}`,
  `--channels=${channels}`, `--latency-msec=${latencyMs}`, '--client-name=tw-feed'], { stdio: ['pipe', 'ignore', 'pipe'] });
pacat.stdin.on('error', () => {});
pacat.on('close', () => process.exit(0));
pacat.stderr.setEncoding('utf8').on('data', (t) => {
  log += t;
  if (begin === null && /Stream started/.test(log)) {
    begin = process.hrtime.bigint();
    tell({ started: String(begin) });
    setInterval(tick, 5);
  }
  const n = (log.match(/Stream underrun/g) ?? []).length;
  if (n !== underruns) tell({ underruns: (underruns = n) });
});

function frameAt(ns) {
  return Number(((ns - begin) * BigInt(RATE)) / 1_000_000_000n);
}
function write(frames) {
  const buf = Buffer.alloc(frames * channels * 2);
  for (let i = 0; i < frames; i++) {
    const k = written + i;
    const base = tone ? tone.level * Math.sin((2 * Math.PI * tone.hz * k) / RATE) : 0;
    let click = 0;
    for (const c of clicks) if (k >= c && k < c + RATE / 100) click = 0.8 * Math.sin((2 * Math.PI * 2000 * (k - c)) / RATE);
    for (let ch = 0; ch < channels; ch++) {
      const v = base + (clickOn.includes(ch) ? click : 0);
      buf.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32767))), (i * channels + ch) * 2);
    }
  }
  written += frames;
  pacat.stdin.write(buf);
}
function tick() {
  const due = frameAt(process.hrtime.bigint() + LEAD_NS);
  if (due > written) write(due - written);
}

// The first frames, for the server to start the stream with.
write(Number((LEAD_NS * BigInt(RATE)) / 1_000_000_000n));
createInterface({ input: process.stdin }).on('line', (line) => {
  const { click } = JSON.parse(line);
  const at = BigInt(click);
  const frame = begin === null ? -1 : frameAt(at);
  if (frame < written) tell({ late: click });
  else clicks.push(frame);
});
process.stdin.on('end', () => pacat.kill('SIGTERM'));
