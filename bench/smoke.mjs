// Runs one benchmark of bench/benches.json in its short form and checks that it started, measured and
// printed its figure against its goal: the check CI makes of every benchmark (no figure is judged there; the
// figures belong to runs by hand).
//
//   node bench/smoke.mjs NAME     (TW_BUILD_DIR: the build whose programs it runs, default <repo>/build)
//   node bench/smoke.mjs --list   the names, one a line
//
// Words of the command that begin with "build/" name files of that build. A bench passes when it exits with
// 0, or with 1 (which the benches that judge themselves give for a goal missed), and printed a line that
// holds the word "goal" and a figure; a signal, another status or no such line fails it.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const benches = JSON.parse(readFileSync(join(root, 'bench', 'benches.json'), 'utf8')).benches;

// The words of a table entry's command, with the build's files in place.
export function commandOf(entry, buildDir) {
  return entry.smoke.split(/\s+/).map((w) => (w.startsWith('build/') ? join(buildDir, w.slice(6)) : w));
}

// Whether a bench's output and status show that it measured against a goal.
export function measured(output, status, signal) {
  if (signal || (status !== 0 && status !== 1)) return false;
  return output.split('\n').some((line) => /\bgoals?\b/i.test(line) && /\d/.test(line));
}

async function main() {
  const name = process.argv[2];
  if (name === '--list') {
    for (const b of benches) console.log(b.name);
    return 0;
  }
  const entry = benches.find((b) => b.name === name);
  if (!entry) {
    console.error(`smoke: no bench named ${name ?? '(none)'} in bench/benches.json`);
    return 2;
  }
  const buildDir = process.env.TW_BUILD_DIR ?? join(root, 'build');
  const [program, ...args] = commandOf(entry, buildDir);
  console.log(`smoke: ${entry.smoke}`);
  const child = spawn(program, args, {
    cwd: root,
    env: {
      ...process.env,
      TW_BENCH_BIN: join(buildDir, 'bench'),
      TW_SCENARIO_DRIVER: join(buildDir, 'tests', 'tw_scenario_driver'),
      TW_PROGRAM: join(buildDir, 'src', 'tallowick'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  for (const stream of [child.stdout, child.stderr])
    stream.on('data', (d) => {
      output += d;
      process.stdout.write(d);
    });
  const [status, signal] = await new Promise((resolve) => {
    child.on('error', (error) => {
      console.error(`smoke: cannot start ${program}: ${error.message}`);
      resolve([127, null]);
    });
    child.on('close', (code, sig) => resolve([code, sig]));
  });
  if (measured(output, status, signal)) {
    console.log(`smoke: ${name} measured (exit ${status})`);
    return 0;
  }
  console.error(`smoke: ${name} did not measure: exit ${status ?? signal}, ${
    /\bgoals?\b/i.test(output) ? 'a goal printed' : 'no line with its goal'}`);
  return 1;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) process.exitCode = await main();
