// What each recorder misses at its start on the real desktop: the program on the private desktop's sound
// server, a click played about 0.2 s after the start answered (a stream to the sink that the recorder hears,
// written ahead of the server: tests/desktop/sound.mjs), and where the click is in the file. The start loss is
// the time from the answer to the click less the click's place in the file: what of the time since the answer
// the file lacks (negative: the file holds more than that, sound from before the answer). Goal: within 100 ms
// either way for each recorder, every run. Prints each
// recorder's median and worst against the goal; `--load N` runs N busy processes beside it. Always exits 0 once
// it has measured. Run under the private desktop after scripts/build (and npm ci in tests/e2e):
//   tests/desktop/session -- node bench/desktop/start_loss.mjs [runs] [--load N]   (default 10 runs)
import { spawn } from 'node:child_process';
import { Program } from '../../tests/desktop/desktop.mjs';
import { RECORDERS, clickInRecording, closeFeeds } from '../../tests/desktop/sound.mjs';

const args = process.argv.slice(2);
const loadAt = args.indexOf('--load');
const LOAD = loadAt >= 0 ? Number(args.splice(loadAt, 2)[1]) : 0;
const RUNS = Number(args[0] ?? 10);
const CLICK_AT_S = 0.2;
const GOAL_MS = 100;

if (!process.env.TW_DESKTOP_SESSION) {
  console.error('start_loss: run under the private desktop: tests/desktop/session -- node bench/desktop/start_loss.mjs [runs] [--load N]');
  process.exit(1);
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const busy = Array.from({ length: LOAD }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
const program = await Program.start();
try {
  // One recording of each first, so that the sound server's devices and the program's connections are up.
  for (const r of RECORDERS) await clickInRecording(program, r, CLICK_AT_S);
  console.log(`start loss over ${RUNS} runs${LOAD ? ` beside ${LOAD} busy processes` : ''} (goal: within ${GOAL_MS} ms):`);
  for (const r of RECORDERS) {
    const losses = [];
    let missing = 0;
    for (let i = 0; i < RUNS; i++) {
      const { played, at } = await clickInRecording(program, r, CLICK_AT_S);
      if (at === null) missing++;
      else losses.push((played - at) * 1000);
    }
    const worst = losses.length ? losses.reduce((a, b) => (Math.abs(b) > Math.abs(a) ? b : a)) : NaN;
    const verdict = missing === 0 && Math.abs(worst) <= GOAL_MS ? 'met' : 'MISSED';
    console.log(
      `  ${r.name.padEnd(36)} median ${median(losses).toFixed(1)} ms, worst ${worst.toFixed(1)} ms` +
        `${missing ? `, no click in ${missing} files` : ''}: ${verdict}`,
    );
  }
} finally {
  for (const b of busy) b.kill('SIGKILL');
  await program.stop();
  await closeFeeds();
}
