// The recorder page's 100 ms status polling during a long recording, through the program and Chromium:
//  - CPU: the driver's and Chromium's processes over stretches of one microphone recording: with the main
//    window on the home page (the recording started by a command, nothing polls), with a bare timer of the
//    page making the same status calls (the transport's floor), and on the recorder page (polling, drawing
//    the level bars and the time); the driver's, the renderer's and the compositor's difference between the
//    first and the last is the polling's cost, as a share of one core (goal: under 1%). The page is drawn at
//    the main window's 480 x 760; that Chromium is driven over a bare DevTools connection that attaches to the
//    page only between the stretches;
//  - memory: the page's JavaScript heap after a collection and its DOM nodes, on a page whose clock is
//    simulated, after 1, 5.5 and 10 simulated minutes of polls (goal: no growth in the second half).
// Always exits 0 once it has measured. Needs `npm ci` in tests/e2e and a built driver (scripts/build).
// `node bench/interface/status_poll.mjs [seconds]` (default 20 s of real time for each CPU stretch); with
// TW_BENCH_TRACE=1 it then traces 5 s of the recorder page and prints where the renderer's time went.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const SECONDS = Number(process.argv[2] ?? 20);
const CPU_GOAL = 0.01;
const TOKEN = 'bench-token';

let harness;
let chromiumTools;
try {
  harness = await import('../../tests/e2e/harness.mjs');
  chromiumTools = await import('./chromium.mjs');
} catch (error) {
  console.error(`status_poll: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { cloudChromiumArgs, startCloudSession } = harness;
const { bareChromium, breakdownText, cpuOver, interfaceShare, kindsText, percent, traceBreakdown, voiceWav } = chromiumTools;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const clickText = (text) =>
  `[...document.querySelectorAll('button')].find((b) => b.textContent.includes(${JSON.stringify(text)})).click()`;
const clickLabel = (label) => `document.querySelector('button[aria-label="${label}"]').click()`;
// A home page action by its label alone ("Record", not "Record this meeting").
const clickAction = (label) => `document.querySelector('button[data-action="${label}"]').click()`;

const dir = mkdtempSync(join(tmpdir(), 'tw-bench-poll-'));
const worldFile = join(dir, 'world.json');
// A voice that rises and falls, so that the level bars move as they do while someone speaks.
writeFileSync(join(dir, 'voice.wav'), voiceWav());
writeFileSync(worldFile, JSON.stringify({ microphone: { rate: 16000, source: { wav: 'voice.wav', loop: true } } }));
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

  await page.close();

  // CPU: the main window in a Chromium that nothing watches while it is measured, its page drawn at the main
  // window's 480 x 760. The token stored at the sign-in signs its page in.
  const chromium = await bareChromium(cloudChromiumArgs(session.cloud), await session.driver.address('main'), {
    viewport: { width: 480, height: 760 },
  });
  const roots = [session.driver.child.pid, chromium.pid];
  let idle;
  let bare;
  let polling;
  try {
    // The first-run set-up is done, as on a machine that has run the program before.
    await chromium.until("!!document.querySelector('[data-view=main]')", 'the main view');
    await chromium.run("localStorage.setItem('tallowick_setup_complete', 'true'); setTimeout(() => location.reload(), 0); true");
    await sleep(500);
    await chromium.until("!!document.querySelector('[data-page=home]')", 'the home page');
    // The same recording with nobody polling (started by the driver), with a bare timer of the page making
    // the same status calls, and on the recorder page.
    const started = await session.driver.send({ cmd: 'start_audio_recording' });
    if (!('ok' in started)) throw new Error(`start refused: ${JSON.stringify(started)}`);
    await sleep(1000);
    idle = await cpuOver(SECONDS, roots);
    await chromium.run("window.__twBare = setInterval(() => window.__TALLOWICK_INTERNALS__.invoke('get_recording_status', {}), 100)");
    bare = await cpuOver(SECONDS, roots);
    await chromium.run('clearInterval(window.__twBare)');
    await session.driver.send({ cmd: 'stop_audio_recording' });

    await chromium.run(clickAction('Record'));
    await chromium.until("!!document.querySelector('[data-page=record-audio]')", 'the chooser');
    await chromium.run(clickText('Voice Recording'));
    await chromium.until('!!document.querySelector(\'button[aria-label="Start recording"]\')', 'the recorder page');
    await chromium.run(clickLabel('Start recording'));
    await chromium.until("document.querySelector('[data-elapsed]')?.textContent === '0:01'", 'the recording');
    polling = await cpuOver(SECONDS, roots);
    if (process.env.TW_BENCH_TRACE) console.log(`recorder page, traced: ${breakdownText(await traceBreakdown(chromium, 5))}`);
    await chromium.run(clickLabel('Stop recording'));
    await chromium.until("document.body.textContent.includes('Recording uploaded!')", 'the upload');
  } finally {
    await chromium.close();
  }

  const cost = interfaceShare(polling) - interfaceShare(idle);
  console.log(`CPU over ${SECONDS} s of recording, as a share of one core:`);
  console.log(`  home page (no polling):     ${kindsText(idle)}`);
  console.log(`  bare status calls, 10 a second, nothing drawn: ${kindsText(bare)}`);
  console.log(`  recorder page (polling):    ${kindsText(polling)}`);
  console.log(`  of that, the bare calls ${percent(interfaceShare(bare) - interfaceShare(idle))} (the transport)`);
  console.log(`  the polling's cost (driver, renderer, compositor, network service) ${percent(cost)} (goal < ${percent(CPU_GOAL)}) ${cost < CPU_GOAL ? 'MET' : 'NOT MET'}`);

  // Memory: a page whose timers run on a simulated clock (through the automation client).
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
  await simulate(270);
  const middle = await sample();
  await simulate(270);
  const last = await sample();
  const shown = await polls();
  await simulated.getByRole('button', { name: 'Stop recording' }).click();
  const kib = (b) => `${(b / 1024).toFixed(0)} KiB`;
  console.log(`page memory after 1, 5.5 and 10 simulated minutes of polls (the recorder shows ${shown}):`);
  console.log(`  JS heap ${kib(first.heap)} -> ${kib(middle.heap)} -> ${kib(last.heap)}; DOM nodes ${first.nodes} -> ${middle.nodes} -> ${last.nodes}`);
  // The first minutes settle (compiled code, caches). The second half holds 2,700 polls: keeping even one
  // status answer (an object of about 150 bytes) per poll would add some 400 KiB there.
  const late = last.heap - middle.heap;
  const flat = late < 256 * 1024 && last.nodes <= first.nodes;
  console.log(`  no growth (the second half adds ${kib(late)}, under 256 KiB; no more nodes): ${flat ? 'MET' : 'NOT MET'}`);
} catch (error) {
  console.error(`status_poll: ${error.stack ?? error}`);
} finally {
  await session?.close();
  rmSync(dir, { recursive: true, force: true });
}
