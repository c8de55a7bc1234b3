// What the hardening flags of the release build (TW_HARDENING: fortify, the stack protector, stack clash and
// control-flow protection, PIE, full RELRO with BIND_NOW) cost on the hot paths. The release configuration with
// the benchmarks is built twice, in build-bench-hardening/on (hardened, with a hardened whisper.cpp library of its
// own, as scripts/package builds it) and build-bench-hardening/off (not hardened; it links the whisper.cpp
// library of the normal tree, built in Release without our flags, or of TW_WHISPER_PREBUILT). Then, the two
// sides taking turns ROUNDS times, the dictation stop (tw_dictation_bench: the stop-to-paste command, 5 s of
// speech) and the screen encoder (tw_screen_encoder_bench: busy 1920 x 1080 content at 30 fps, on two cores,
// as a ratio to the ffmpeg program run beside it, which the flags do not touch) run on the same cores. Prints
// each run and, for each path, the hardened median over the other (goal: at most 1.03, 3 % slower).
//
//   node bench/hardening/compare.mjs [ROUNDS=3] [--short]
//     --short: the shortest runs (2 repetitions of the stop, 2 s of encoding once)
//     --configure: only configures the two trees and says what it would hold them to (CI's check that the
//       script and both configurations still work; two more release builds do not fit in its time)
//     TW_BUILD_JOBS bounds the builds' jobs, TW_CORES the benchmarks' cores (default 0,1), TW_BUILD_DIR the
//     normal tree (default <repo>/build); TW_HARDENED_WHISPER a whisper-build folder of a hardened tree (such as
//     build-release/_deps/whisper-build once scripts/package has built it) that the hardened side links instead
//     of building its own
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const args = process.argv.slice(2);
const short = args.includes('--short');
const configureOnly = args.includes('--configure');
const rounds = Math.max(1, Number(args.find((a) => /^\d+$/.test(a)) ?? (short ? 1 : 3)));
const cores = process.env.TW_CORES ?? '0,1';
const jobs = process.env.TW_BUILD_JOBS ? ['-j', process.env.TW_BUILD_JOBS] : [];
const GOAL = 1.03;

function run(command, argv, options = {}) {
  const r = spawnSync(command, argv, { cwd: root, encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (r.status !== 0) {
    console.error(`${command} ${argv.join(' ')}: exit ${r.status ?? r.signal}\n${r.stdout ?? ''}${r.stderr ?? ''}`);
    process.exit(2);
  }
  return r.stdout + r.stderr;
}

// The whisper.cpp library the unhardened side links: one built in Release without our flags.
function plainWhisper() {
  const candidates = [process.env.TW_WHISPER_PREBUILT, join(process.env.TW_BUILD_DIR ?? join(root, 'build'), '_deps', 'whisper-build')];
  return candidates.find((d) => d && existsSync(join(d, 'src', 'libwhisper.a'))) ?? '';
}

if (!existsSync(join(root, 'dist', 'index.html'))) run('npm', ['run', '--silent', 'build'], { cwd: join(root, 'interface') });
const trees = {};
for (const side of ['on', 'off']) {
  const dir = join(root, 'build-bench-hardening', side);
  trees[side] = dir;
  console.log(`building the ${side === 'on' ? 'hardened' : 'unhardened'} release tree in ${dir}`);
  run('cmake', ['-G', 'Ninja', '-S', root, '-B', dir, '-DCMAKE_BUILD_TYPE=Release', '-DTW_WERROR=ON',
    '-DTW_BUILD_TESTS=ON', '-DTW_BUILD_BENCH=ON', '-DTW_TEST_SETTINGS=OFF', `-DTW_HARDENING=${side === 'on' ? 'ON' : 'OFF'}`,
    // whisper-cli, the dictation bench's reference for whole transcriptions, is not timed here.
    '-DTW_DICTATION_BENCH_CLI=OFF', `-DTW_WHISPER_PREBUILT=${side === 'on' ? process.env.TW_HARDENED_WHISPER ?? '' : plainWhisper()}`]);
  if (!configureOnly) run('ninja', ['-C', dir, ...jobs, 'tw_dictation_bench', 'tw_screen_encoder_bench']);
}
if (configureOnly) {
  console.log(`both trees configured; not measured (--configure): the goal is hardened / unhardened at most ${GOAL} ` +
    'for the dictation stop and for the screen encoder');
  process.exit(0);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const figure = (text, pattern, what) => {
  const m = pattern.exec(text);
  if (!m) {
    console.error(`compare: no ${what} in the output:\n${text}`);
    process.exit(2);
  }
  return Number(m[1]);
};

const stop = { on: [], off: [] };
const encoder = { on: [], off: [] };
for (let round = 1; round <= rounds; round++) {
  for (const side of round % 2 ? ['on', 'off'] : ['off', 'on']) {
    const bench = join(trees[side], 'bench');
    const d = run('taskset', ['-c', cores, join(bench, 'tw_dictation_bench'), '--runs', short ? '2' : '11',
      '--benchmark_filter=BM_stop_and_paste|BM_bare_whisper_full']);
    stop[side].push(figure(d, /dictate_stop_and_paste (\d+(?:\.\d+)?) ms/, 'stop-to-paste time'));
    const e = run('taskset', ['-c', cores, join(bench, 'tw_screen_encoder_bench'), short ? '2' : '10',
      '--repeat', short ? '1' : '3']);
    encoder[side].push(figure(e, /median of \d+: (\d+(?:\.\d+)?)x/, "encoder's speed against ffmpeg"));
    console.log(`round ${round}, hardening ${side}: the dictation stop ${stop[side].at(-1)} ms, ` +
      `the screen encoder ${encoder[side].at(-1).toFixed(2)}x the ffmpeg program's speed`);
  }
}

// Slower is a longer stop and a lower speed.
const stopRatio = median(stop.on) / median(stop.off);
const encoderRatio = median(encoder.off) / median(encoder.on);
const verdict = (r) => (r <= GOAL ? 'met' : 'MISSED');
console.log(`the dictation stop, hardened / unhardened, medians of ${rounds}: ${median(stop.on)} ms / ` +
  `${median(stop.off)} ms = ${stopRatio.toFixed(3)} (goal at most ${GOAL}): ${verdict(stopRatio)}`);
console.log(`the screen encoder's time, hardened / unhardened, medians of ${rounds}: ` +
  `${encoderRatio.toFixed(3)} (goal at most ${GOAL}): ${verdict(encoderRatio)}`);
process.exitCode = stopRatio <= GOAL && encoderRatio <= GOAL ? 0 : 1;
