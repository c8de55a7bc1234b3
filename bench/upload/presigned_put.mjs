// The native upload of a large recording against curl: `upload_file_to_presigned_url` through the scenario
// driver, and `curl -T` of the same file to the same presigned target of the cloud stand-in, alternating, in
// the same run. Prints the median times and their ratio (goal: ours at most 1.1 times curl's), and the
// driver's resident memory during uploads of a small and the large file (goal: flat, the same for both).
// Always exits 0 once it has measured. Needs `npm ci` in tests/e2e and a built driver (scripts/build).
// `node bench/upload/presigned_put.mjs [MiB] [rounds]` (default 200 MiB, 5 rounds).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, openSync, closeSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';

const MIB = Number(process.argv[2] ?? 200);
const ROUNDS = Number(process.argv[3] ?? 5);
const RATIO_GOAL = 1.1;
const SMALL_MIB = 20;

let harness;
try {
  harness = await import('../../tests/e2e/harness.mjs');
} catch (error) {
  console.error(`presigned_put: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { Driver } = harness;
const { startCloud } = await import('../../tests/fakes/cloud/server.mjs');

// A file of `mib` MiB of noise (a WAV's worth of incompressible bytes) in the data folder.
function writeFile(path, mib) {
  const fd = openSync(path, 'w');
  const block = randomBytes(1 << 20);
  for (let i = 0; i < mib; i++) writeSync(fd, block);
  closeSync(fd);
}

const rssKiB = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
};

// Runs `work` while sampling the driver's resident memory; answers the time in ms and the peak in KiB.
async function measured(pid, work) {
  let peak = rssKiB(pid);
  const timer = setInterval(() => (peak = Math.max(peak, rssKiB(pid))), 5);
  const start = process.hrtime.bigint();
  await work();
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  clearInterval(timer);
  return { ms, peak: Math.max(peak, rssKiB(pid)) };
}

function curlPut(file, url, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(
      'curl',
      ['--silent', '--show-error', '--fail-with-body', '-H', 'Content-Type: audio/wav', '-T', file, url],
      { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, ...env } },
    );
    let err = '';
    child.stderr.on('data', (c) => (err += c));
    child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`curl exited ${code}: ${err}`))));
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dir = mkdtempSync(join(tmpdir(), 'tw-bench-upload-'));
const folder = join(dir, 'data', 'org.tallowick.desktop');
mkdirSync(folder, { recursive: true });
const big = join(folder, 'system_audio_bench.wav');
const small = join(folder, 'recording_bench.wav');
writeFile(big, MIB);
writeFile(small, SMALL_MIB);

const cloud = await startCloud({ users: [{ id: 'u1', token: 'tok' }] });
cloud.setUploadOrigin(cloud.origin);
let driver;
try {
  driver = await Driver.start({ env: { ...cloud.env, XDG_DATA_HOME: join(dir, 'data') } });
  const pid = driver.child.pid;
  const user = cloud.state.users[0];
  const call = (method, path, body) =>
    cloud.state.call(method, cloud.state.route(method, path), { query: new URLSearchParams(), authorization: `Bearer ${user.token}`, body });
  const id = call('POST', 'recordings', { title: 'Bench', durationSeconds: 1, type: 'memo' }).body.recording.id;
  const { uploadUrl } = call('POST', 'recordings/presign', { recordingId: id, contentType: 'audio/wav' }).body;

  const ours = async (file) => {
    const answer = await driver.send(
      { cmd: 'upload_file_to_presigned_url', args: { filePath: file, uploadUrl, contentType: 'audio/wav' } },
      600_000,
    );
    if (!('ok' in answer)) throw new Error(`upload refused: ${JSON.stringify(answer)}`);
  };
  const check = (mib) => {
    const stored = cloud.state.uploads.get(id);
    if (stored?.size !== mib * 1048576) throw new Error(`the stand-in got ${stored?.size} bytes`);
    cloud.state.uploads.delete(id);
  };

  // Warm-up: one of each, also so that the driver's memory has settled.
  await ours(small);
  check(SMALL_MIB);
  await curlPut(small, uploadUrl, cloud.env);
  check(SMALL_MIB);

  const baseline = rssKiB(pid);
  const smallRun = await measured(pid, () => ours(small));
  check(SMALL_MIB);
  const oursMs = [];
  const curlMs = [];
  let bigPeak = 0;
  for (let r = 0; r < ROUNDS; r++) {
    const a = await measured(pid, () => ours(big));
    check(MIB);
    oursMs.push(a.ms);
    bigPeak = Math.max(bigPeak, a.peak);
    const b = await measured(pid, () => curlPut(big, uploadUrl, cloud.env));
    check(MIB);
    curlMs.push(b.ms);
  }
  const ratio = median(oursMs) / median(curlMs);
  console.log(`upload of ${MIB} MiB, ${ROUNDS} rounds, medians:`);
  console.log(`  upload_file_to_presigned_url via the driver  ${median(oursMs).toFixed(0)} ms`);
  console.log(`  curl -T                                      ${median(curlMs).toFixed(0)} ms`);
  console.log(`  ratio ours/curl ${ratio.toFixed(3)} (goal <= ${RATIO_GOAL}) ${ratio <= RATIO_GOAL ? 'MET' : 'NOT MET'}`);
  const growthSmall = smallRun.peak - baseline;
  const growthBig = bigPeak - baseline;
  console.log(`driver resident memory: ${(baseline / 1024).toFixed(1)} MiB before;`);
  console.log(`  peak growth during a ${SMALL_MIB} MiB upload ${(growthSmall / 1024).toFixed(1)} MiB, during a ${MIB} MiB upload ${(growthBig / 1024).toFixed(1)} MiB`);
  const flat = growthBig - growthSmall < 4 * 1024;
  console.log(`  flat (the large file adds under 4 MiB over the small one): ${flat ? 'MET' : 'NOT MET'}`);
} catch (error) {
  console.error(`presigned_put: ${error.stack ?? error}`);
} finally {
  await driver?.stop();
  await cloud.close();
  rmSync(dir, { recursive: true, force: true });
}
