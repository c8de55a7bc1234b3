// The recorder page's 100 ms status polling during a long recording, through the program and Chromium:
//  - CPU: the driver's and Chromium's processes over stretches of one microphone recording: with the main
//    window on the home page (the recording started by a command, nothing polls), with a bare timer of the
//    page making the same status calls (the transport's floor), and on the recorder page (polling, drawing
//    the level bars and the time); the driver's, the renderer's and the compositor's difference between the
//    first and the last is the polling's cost, as a share of one core (goal: under 1%);
//  - memory: the page's JavaScript heap after a collection and its DOM nodes, on a page whose clock is
//    simulated, after 1 and after 10 simulated minutes of polls (goal: no growth).
// Always exits 0 once it has measured. Needs `npm ci` in tests/e2e and a built driver (scripts/build).
// `node bench/interface/status_poll.mjs [seconds]` (default 20 s of real time for each CPU stretch).
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const SECONDS = Number(process.argv[2] ?? 20);
const CPU_GOAL = 0.01;
const TOKEN = 'bench-token';
const TICK = 100; // clock ticks a second in /proc/PID/stat (USER_HZ)

let harness;
try {
  harness = await import('../../tests/e2e/harness.mjs');
} catch (error) {
  console.error(`status_poll: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { invokeIn, openPage, startCloudSession } = harness;

// CPU seconds (utime + stime) of the driver and of Chromium's processes by kind: "driver", "renderer",
// "gpu-process", "utility", "browser" (which also forwards the instrumentation's events to this process).
function cpuByKind() {
  const kinds = {};
  const parent = new Map();
  const seen = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    let cmd;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // Chromium's zygote children rewrite their command line as one text: split at blanks as well.
      cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8').split(/[\0 ]/);
    } catch {
      continue;
    }
    let kind;
    if (cmd[0].endsWith('tw_scenario_driver')) kind = 'driver';
    else if (cmd[0] === '/usr/lib/chromium/chromium')
      kind = (cmd.find((a) => a.startsWith('--type=')) ?? '--type=browser').slice(7);
    else kind = null;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parent.set(Number(name), Number(fields[1]));
    if (kind) seen.push([Number(name), kind, (Number(fields[11]) + Number(fields[12])) / TICK]);
  }
  // Only this run's processes: those that descend from this one.
  const ours = (pid) => {
    for (let p = parent.get(pid), hops = 0; p !== undefined && hops < 64; p = parent.get(p), hops++) if (p === process.pid) return true;
    return false;
  };
  for (const [pid, kind, seconds] of seen) if (ours(pid)) kinds[kind] = (kinds[kind] ?? 0) + seconds;
  return kinds;
}

// The share of one core each kind used over `seconds` of real time.
async function cpuOver(seconds) {
  const before = cpuByKind();
  const start = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const after = cpuByKind();
  return Object.fromEntries(Object.keys(after).map((k) => [k, (after[k] - (before[k] ?? 0)) / elapsed]));
}
// What the interface's own work costs: the driver answering, the page's renderer and the compositor.
const interfaceShare = (c) => (c.driver ?? 0) + (c.renderer ?? 0) + (c['gpu-process'] ?? 0);
const percent = (x) => `${(x * 100).toFixed(2)}%`;
const kindsText = (c) => Object.entries(c).map(([k, v]) => `${k} ${percent(v)}`).join(', ');

const dir = mkdtempSync(join(tmpdir(), 'tw-bench-poll-'));
const worldFile = join(dir, 'world.json');
writeFileSync(worldFile, JSON.stringify({ microphone: { source: { tone_hz: 300, amplitude: 0.4 } } }));
let session;
try {
  session = await startCloudSession({
    worldFile,
    env: { XDG_DATA_HOME: join(dir, 'data') },
    cloud: { users: [{ id: 'u1', token: TOKEN }] },
  });
  // The native upload's curl reaches the stand-in by its address.
  session.cloud.setUploadOrigin(session.cloud.origin);
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  const page = await session.openMain();
  await session.signIn(TOKEN);
  await page.locator('[data-page=home]').waitFor({ timeout: 30_000 });

  // The same recording with nobody polling, then with the recorder page polling.
  const started = await invokeIn(page, 'start_audio_recording');
  if (!('ok' in started)) throw new Error(`start refused: ${JSON.stringify(started)}`);
  await new Promise((r) => setTimeout(r, 1000));
  const idle = await cpuOver(SECONDS);
  // The floor: the same calls from a bare timer of the page, nothing drawn.
  await page.evaluate(() => {
    window.__twBarePolls = setInterval(() => window.__TALLOWICK_INTERNALS__.invoke('get_recording_status', {}), 100);
  });
  const bare = await cpuOver(SECONDS);
  await page.evaluate(() => clearInterval(window.__twBarePolls));
  await invokeIn(page, 'stop_audio_recording');

  await page.getByRole('button', { name: /^Record$/ }).click();
  await page.getByRole('button', { name: /Voice Recording/ }).click();
  await page.getByRole('button', { name: 'Start recording' }).click();
  await page.locator('[data-elapsed]', { hasText: '0:01' }).waitFor({ timeout: 30_000 });
  const polling = await cpuOver(SECONDS);
  await page.getByRole('button', { name: 'Stop recording' }).click();
  await page.getByText('Recording uploaded!').waitFor({ timeout: 60_000 });
  await page.close();

  const cost = interfaceShare(polling) - interfaceShare(idle);
  console.log(`CPU over ${SECONDS} s of recording, as a share of one core:`);
  console.log(`  home page (no polling):     ${kindsText(idle)}`);
  console.log(`  bare status calls, 10 a second, nothing drawn: ${kindsText(bare)}`);
  console.log(`  recorder page (polling):    ${kindsText(polling)}`);
  console.log(`  of that, the bare calls ${percent(interfaceShare(bare) - interfaceShare(idle))} (transport and the browser's instrumentation)`);
  console.log(`  the polling's cost (driver, renderer, compositor) ${percent(cost)} (goal < ${percent(CPU_GOAL)}) ${cost < CPU_GOAL ? 'MET' : 'NOT MET'}`);

  // Memory: a page whose timers run on a simulated clock.
  const simulated = await session.context.newPage();
  await simulated.clock.install();
  const address = await session.driver.address('main');
  await simulated.goto(address);
  await simulated.locator('[data-page=home]').waitFor({ timeout: 30_000 });
  await simulated.getByRole('button', { name: /^Record$/ }).click();
  await simulated.getByRole('button', { name: /Voice Recording/ }).click();
  await simulated.getByRole('button', { name: 'Start recording' }).click();
  await simulated.locator('[data-elapsed]').waitFor({ timeout: 30_000 });
  const cdp = await session.context.newCDPSession(simulated);
  await cdp.send('Performance.enable');
  const sample = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const metrics = (await cdp.send('Performance.getMetrics')).metrics;
    const nodes = metrics.find((m) => m.name === 'Nodes')?.value;
    return { heap: usedSize, nodes };
  };
  const polls = async () => simulated.evaluate(() => document.querySelector('[data-elapsed]')?.textContent);
  // Ten seconds of simulated time at once (100 polls), then a moment of real time for their answers.
  const simulate = async (seconds) => {
    for (let s = 0; s < seconds; s += 10) {
      await simulated.clock.runFor(10_000);
      await new Promise((r) => setTimeout(r, 150));
    }
  };
  await simulate(60);
  const first = await sample();
  await simulate(540);
  const last = await sample();
  const shown = await polls();
  await simulated.getByRole('button', { name: 'Stop recording' }).click();
  const growth = last.heap - first.heap;
  console.log(`page memory after 1 and 10 simulated minutes of polls (the recorder shows ${shown}):`);
  console.log(`  JS heap ${(first.heap / 1024).toFixed(0)} KiB -> ${(last.heap / 1024).toFixed(0)} KiB (${growth >= 0 ? '+' : ''}${(growth / 1024).toFixed(0)} KiB); DOM nodes ${first.nodes} -> ${last.nodes}`);
  const flat = growth < 256 * 1024 && last.nodes <= first.nodes;
  console.log(`  no growth (heap within 256 KiB, no more nodes): ${flat ? 'MET' : 'NOT MET'}`);
} catch (error) {
  console.error(`status_poll: ${error.stack ?? error}`);
} finally {
  await session?.close();
  rmSync(dir, { recursive: true, force: true });
}
