// The dictation HUD's 60 ms poll while a dictation records, through the program and Chromium: the CPU of the
// driver and of Chromium's processes over stretches of one dictation with the poll running (the meter following
// a voice that rises and falls) and with the poll at rest, in turn; the driver's, the renderer's, the
// compositor's and the network service's difference is the poll's cost, as a share of one core (goal: at most
// 1 %). The badge's glow moves with the poll's answers, so its cost is part of the poll's: a stretch with the
// poll running and the glow held still (a style sheet over its own) shows that part. A stretch at rest, with a
// bare timer of the page making the poll's three calls, shows what of the cost is the transport. The page is
// drawn at the HUD window's 340 x 84. The window's hide is what rests the poll ("window://hidden"); this
// Chromium has no window to hide, so it goes on drawing the page, and the stretches differ by the poll alone.
// A last stretch at rest with the page's animations paused shows what still animates at rest (nothing should). Chromium is driven over a bare DevTools connection that attaches to
// the page only between the stretches. With TW_BENCH_TRACE=1 it then traces 5 s at rest and 5 s polling and
// prints where the renderer's time went. Always exits 0 once it has measured. Needs `npm ci` in tests/e2e and a
// built driver (scripts/build).
// `node bench/interface/hud_poll.mjs [seconds]` (default 20 s of real time for each stretch).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const SECONDS = Number(process.argv[2] ?? 20);
const CPU_GOAL = 0.01;
const POLLS_PER_SECOND = 1000 / 60;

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
const { bareChromium, breakdownText, cpuAlternating, cpuOver, interfaceShare, kindsText, percent, traceBreakdown, voiceWav } = tools;

// Counts the meter's changes (each sets its lit count on the element) in window.__twMeterChanges.
const COUNT_CHANGES = `(() => {
  window.__twMeterChanges = 0;
  new MutationObserver((records) => (window.__twMeterChanges += records.length)).observe(
    document.querySelector('[data-hud=meter]'), { attributes: true, attributeFilter: ['data-lit'] });
  return true;
})()`;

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
  chromium = await bareChromium([], await driver.address('dictate-hud'), { viewport: { width: 340, height: 84 } });
  const roots = [driver.child.pid, chromium.pid];
  await chromium.until("!!document.querySelector('[data-view=dictate-hud]')", 'the HUD page');
  const started = await driver.send({ cmd: 'dictate_start' });
  if (!('ok' in started)) throw new Error(`start refused: ${JSON.stringify(started)}`);
  await chromium.until("document.querySelector('[data-hud=clock]')?.textContent === '0:01'", 'the HUD recording');
  await chromium.run(COUNT_CHANGES);
  const changes = () => chromium.run('window.__twMeterChanges');
  // The meter's changes while the poll runs, and while it rests (there should be none).
  let polled = 0;
  let restChanges = 0;
  let from = 0;
  // In one frame each way, as the poll sends them.
  const BARE_CALLS = `window.__twBare = setInterval(() => {
    const { invokeAll } = window.__TALLOWICK_INTERNALS__;
    Promise.all(invokeAll(['dictate_is_active', 'dictate_current_rms', 'dictate_current_duration_ms'].map((cmd) => ({ cmd }))));
  }, 60), true`;
  const HOLD_GLOW = `(() => {
    const s = document.createElement('style');
    s.id = 'tw-hold-glow';
    s.textContent = '[data-hud=halo] { transform: none !important; opacity: 0 !important; }';
    document.head.append(s);
    return true;
  })()`;
  const RELEASE_GLOW = "(document.getElementById('tw-hold-glow')?.remove(), true)";
  const [polling, held, rest, bare] = await cpuAlternating(roots, SECONDS, [
    {
      async enter() {
        await chromium.run('clearInterval(window.__twBare), true');
        restChanges += (await changes()) - from;
        await driver.windowAction('dictate-hud', 'show');
        await chromium.until("document.documentElement.dataset.twWindow === 'shown'", 'the poll running');
        from = await changes();
      },
    },
    // The poll running with the glow held still.
    { enter: () => chromium.run(HOLD_GLOW) },
    {
      async enter() {
        await chromium.run(RELEASE_GLOW);
        polled += (await changes()) - from;
        await driver.windowAction('dictate-hud', 'hide');
        await chromium.until("document.documentElement.dataset.twWindow === 'hidden'", 'the poll at rest');
        from = await changes();
      },
    },
    // The poll at rest and a bare timer of the page making the poll's three calls: the transport alone.
    { enter: () => chromium.run(BARE_CALLS) },
  ]);
  await chromium.run('clearInterval(window.__twBare), true');
  restChanges += (await changes()) - from;
  const perSecond = polled / (2 * SECONDS);
  await chromium.run('document.getAnimations().forEach((a) => a.pause()), true');
  const still = await cpuOver(SECONDS / 4, roots);
  let pollingTrace = null;
  let restTrace = null;
  if (process.env.TW_BENCH_TRACE) {
    await chromium.run('document.getAnimations().forEach((a) => a.play()), true');
    restTrace = await traceBreakdown(chromium, 5);
    await driver.windowAction('dictate-hud', 'show');
    await chromium.until("document.documentElement.dataset.twWindow === 'shown'", 'the poll running');
    pollingTrace = await traceBreakdown(chromium, 5);
  }
  await driver.send({ cmd: 'dictate_cancel' });

  const cost = interfaceShare(polling) - interfaceShare(rest);
  console.log(`CPU over ${SECONDS} s of each stretch (the poll running, with the glow held, at rest, its calls alone; in turn, in 4`);
  console.log('rounds), the page drawn');
  console.log('at 340 x 84, as a share of one core:');
  console.log(`  poll running (every 60 ms): ${kindsText(polling)}`);
  console.log(`    the meter changed ${perSecond.toFixed(1)} times a second (${POLLS_PER_SECOND.toFixed(1)} polls)`);
  console.log(`  poll running, glow held:    ${kindsText(held)}`);
  console.log(`    the badge's glow, moved with each answer: ${percent(interfaceShare(polling) - interfaceShare(held))} (part of the poll's cost)`);
  console.log(`  poll at rest:               ${kindsText(rest)}${restChanges ? ` (the meter changed ${restChanges} times)` : ''}`);
  console.log(`  at rest, the poll's three calls from a bare timer: ${kindsText(bare)}`);
  console.log(`  at rest, animations paused: ${kindsText(still)}`);
  console.log(`    what animates at rest: ${percent(interfaceShare(rest) - interfaceShare(still))}`);
  if (pollingTrace) console.log(`  traced, polling: ${breakdownText(pollingTrace)}\n  traced, at rest: ${breakdownText(restTrace)}`);
  console.log(`  of the poll's cost, the calls ${percent(interfaceShare(bare) - interfaceShare(rest))} (the transport), the rest drawing`);
  console.log(`  the poll's cost (driver, renderer, compositor, network service) ${percent(cost)} (goal at most ${percent(CPU_GOAL)}) ${cost <= CPU_GOAL ? 'MET' : 'NOT MET'}`);
} catch (error) {
  console.error(`hud_poll: ${error.stack ?? error}`);
} finally {
  await chromium?.close();
  await driver?.stop();
  rmSync(dir, { recursive: true, force: true });
}
