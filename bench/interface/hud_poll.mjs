// The dictation HUD's 60 ms poll while a dictation records, through the program and Chromium: the CPU of the
// driver and of Chromium's processes over a stretch with the HUD shown (polling, the meter following a voice
// that rises and falls) against one of the same dictation with the HUD hidden (the poll rests); the driver's,
// the renderer's and the compositor's difference is the poll's cost, as a share of one core (goal: at most
// 1 %). Chromium is driven over a bare DevTools connection that attaches to the page only between the
// stretches. With TW_BENCH_TRACE=1 it then traces 5 s of each and prints where the renderer's time went.
// Always exits 0 once it has measured. Needs `npm ci` in tests/e2e and a built driver (scripts/build).
// `node bench/interface/hud_poll.mjs [seconds]` (default 20 s of real time for each stretch).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const SECONDS = Number(process.argv[2] ?? 20);
const CPU_GOAL = 0.01;

let harness;
let tools;
try {
  harness = await import('../../tests/e2e/harness.mjs');
  tools = await import('./chromium.mjs');
} catch (error) {
  console.error(`hud_poll: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { Driver } = harness;
const { bareChromium, breakdownText, cpuOver, interfaceShare, kindsText, percent, traceBreakdown, voiceWav } = tools;

const dir = mkdtempSync(join(tmpdir(), 'tw-bench-hud-'));
writeFileSync(join(dir, 'voice.wav'), voiceWav());
writeFileSync(
  join(dir, 'world.json'),
  JSON.stringify({
    windows: [{ title: 'Notes - Editor', process: 'notepad.exe', pid: 4242, focused: true }],
    microphone: { rate: 16000, source: { wav: 'voice.wav', loop: true } },
  }),
);
let driver;
let chromium;
try {
  driver = await Driver.start({ worldFile: join(dir, 'world.json') });
  chromium = await bareChromium(['--window-size=340,84'], await driver.address('dictate-hud'));
  const roots = [driver.child.pid, chromium.pid];
  await chromium.until("!!document.querySelector('[data-view=dictate-hud]')", 'the HUD page');
  const started = await driver.send({ cmd: 'dictate_start' });
  if (!('ok' in started)) throw new Error(`start refused: ${JSON.stringify(started)}`);
  await chromium.until("document.querySelector('[data-hud=clock]')?.textContent === '0:01'", 'the HUD recording');
  const shown = await cpuOver(SECONDS, roots);
  const shownTrace = process.env.TW_BENCH_TRACE ? await traceBreakdown(chromium, 5) : null;
  await driver.windowAction('dictate-hud', 'hide');
  await chromium.until("document.documentElement.dataset.twWindow === 'hidden'", 'the HUD hidden');
  const hidden = await cpuOver(SECONDS, roots);
  const hiddenTrace = process.env.TW_BENCH_TRACE ? await traceBreakdown(chromium, 5) : null;
  await driver.send({ cmd: 'dictate_cancel' });

  const cost = interfaceShare(shown) - interfaceShare(hidden);
  console.log(`CPU over ${SECONDS} s of one dictation, as a share of one core:`);
  console.log(`  HUD shown (polling every 60 ms): ${kindsText(shown)}`);
  console.log(`  HUD hidden (no poll):            ${kindsText(hidden)}`);
  if (shownTrace) console.log(`  traced, shown: ${breakdownText(shownTrace)}\n  traced, hidden: ${breakdownText(hiddenTrace)}`);
  console.log(`  the poll's cost (driver, renderer, compositor) ${percent(cost)} (goal at most ${percent(CPU_GOAL)}) ${cost <= CPU_GOAL ? 'MET' : 'NOT MET'}`);
} catch (error) {
  console.error(`hud_poll: ${error.stack ?? error}`);
} finally {
  await chromium?.close();
  await driver?.stop();
  rmSync(dir, { recursive: true, force: true });
}
