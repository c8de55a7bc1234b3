// Dictation through the pages, from the scenario driver's hotkey: the main window's controller starts and stops
// a local dictation, the HUD page shows it. Measured in the same run, all on the pages' clock
// (performance.timeOrigin + now, shared by the browser's tabs):
// - press to HUD: from the main page's receipt of "dictate://toggle" to the animation frame after the HUD page
//   shows the recording view; goal: at most 3 bare invoke round trips plus one animation frame (16.7 ms);
// - stop path: from the receipt of the second toggle to the banner's change to the result, against
//   the native stop-and-paste alone (dictate_stop_and_paste timed by the page around its own call, on
//   recordings of the same length), each minus its recognition time (the program's "[dictate/whisper] ... in T"
//   line); goal: the pages add at most 2 round trips.
// The HUD poll's cost is bench/interface/hud_poll.mjs's: here the automation client watches the pages.
// A bare round trip is dictate_is_active invoked from the main page. Prints measured against goal; always exits
// 0 once it has measured. Needs `npm ci` in tests/e2e, a built driver and test models (scripts/build).
// `node bench/interface/dictation.mjs [runs]` (default 10 of each).
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const RUNS = Number(process.argv[2] ?? 10);
const ROUND_TRIPS = 300;
const RECORD_MS = 1_200; // the recogniser takes no less than a second
const FRAME_MS = 1000 / 60;
const TOKEN = 'bench-token';

let harness;
try {
  harness = await import('../../tests/e2e/harness.mjs');
} catch (error) {
  console.error(`dictation: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { openPage, repoRoot, startCloudSession } = harness;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In a page: logs every change of the attribute with the time it was made (`at`) and the time of the animation
// frame that follows it (`t`).
function watchAttribute(attribute) {
  window.__benchLog = [];
  new MutationObserver((records) => {
    const at = performance.timeOrigin + performance.now();
    for (const r of records) {
      const value = r.target.getAttribute(attribute);
      requestAnimationFrame(() => window.__benchLog.push({ value, at, t: performance.timeOrigin + performance.now() }));
    }
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: [attribute] });
}

// In the main page: the time of each "dictate://toggle" as a listener of its own receives it.
function watchToggles() {
  const internals = window.__TALLOWICK_INTERNALS__;
  window.__benchToggles = [];
  const handler = internals.transformCallback(() =>
    window.__benchToggles.push(performance.timeOrigin + performance.now()),
  );
  return internals.invoke('plugin:event|listen', { event: 'dictate://toggle', target: { kind: 'Any' }, handler });
}

const dir = mkdtempSync(join(tmpdir(), 'tw-bench-dictation-'));
mkdirSync(join(dir, 'resources'));
symlinkSync(join(repoRoot, 'build', 'test-models', 'ggml-synthetic.bin'), join(dir, 'resources', 'ggml-base.en.bin'));
writeFileSync(
  join(dir, 'world.json'),
  JSON.stringify({
    windows: [{ title: 'Notes - Editor', process: 'notepad.exe', pid: 4242, focused: true }],
    microphone: { source: { tone_hz: 440, amplitude: 0.15 } },
  }),
);

const session = await startCloudSession({
  worldFile: join(dir, 'world.json'),
  cloud: { users: [{ id: 'u1', email: 'bench@example.test', token: TOKEN }] },
  env: { TALLOWICK_RESOURCE_DIR: dir },
});
const { driver } = session;
const press = () => driver.control({ hotkey: { keys: 'Ctrl+Shift+Space', state: 'Pressed' } });
// The recognition time of the n-th recognition, from the program's log line.
const recognitionMs = async (n) => {
  for (;;) {
    const lines = driver.stderr.split('\n').filter((l) => l.startsWith('[dictate/whisper]') && l.includes(' audio '));
    if (lines.length > n) {
      const [, value, unit] = lines[n].match(/ in ([\d.]+)(s|ms|µs|ns)$/);
      return Number(value) * { s: 1000, ms: 1, µs: 1e-3, ns: 1e-6 }[unit];
    }
    await sleep(5);
  }
};

let result;
try {
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  const main = await session.openMain();
  await session.signIn(TOKEN);
  await main.locator('[data-dictation="banner"][data-state="idle"]').waitFor({ timeout: 30_000 });
  const hud = await openPage(session.context, await driver.address('dictate-hud'));
  await hud.setViewportSize({ width: 340, height: 84 });
  await main.evaluate(watchToggles);
  await main.evaluate(watchAttribute, 'data-state');
  await hud.evaluate(watchAttribute, 'data-hud-view');

  // The bare round trip.
  const roundTrips = await main.evaluate(async (n) => {
    const internals = window.__TALLOWICK_INTERNALS__;
    for (let i = 0; i < 50; i++) await internals.invoke('dictate_is_active');
    const times = [];
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      await internals.invoke('dictate_is_active');
      times.push(performance.now() - start);
    }
    return times;
  }, ROUND_TRIPS);

  const waitLog = async (page, after, value) => {
    for (;;) {
      const hit = (await page.evaluate(() => window.__benchLog)).find((e) => e.at > after && e.value === value);
      if (hit) return hit;
      await sleep(5);
    }
  };
  const toggleAt = async (index) => {
    for (;;) {
      const toggles = await main.evaluate(() => window.__benchToggles);
      if (toggles.length > index) return toggles[index];
      await sleep(5);
    }
  };

  const toHud = [];
  const stopPath = [];
  let toggles = 0;
  let recognitions = 0;
  for (let run = 0; run < RUNS + 1; run++) {
    // The HUD's panel empty, so that the recording view is a change it draws.
    await driver.emit('dictate://native-stopped', null, 'dictate-hud');
    await hud.locator('[data-hud-view="hidden"]').waitFor();
    await press();
    const pressed = await toggleAt(toggles++);
    const shown = (await waitLog(hud, pressed, 'recording')).t;
    await sleep(RECORD_MS);
    await press();
    const stopped = await toggleAt(toggles++);
    // The text is in the editor before the command answers; the banner shows the answer.
    const done = (await waitLog(main, stopped, 'idle')).at;
    const recognition = await recognitionMs(recognitions++);
    if (run > 0) {
      toHud.push(shown - pressed);
      stopPath.push(done - stopped - recognition);
    }
    await sleep(700); // the clipboard's restore
  }

  // The native stop-and-paste alone, timed by the page around its own call.
  const direct = [];
  for (let run = 0; run < RUNS + 1; run++) {
    await main.evaluate(() => window.__TALLOWICK_INTERNALS__.invoke('dictate_start'));
    await sleep(RECORD_MS);
    const ms = await main.evaluate(async () => {
      const start = performance.now();
      await window.__TALLOWICK_INTERNALS__.invoke('dictate_stop_and_paste', { restoreClipboardMs: 500 });
      return performance.now() - start;
    });
    const recognition = await recognitionMs(recognitions++);
    if (run > 0) direct.push(ms - recognition);
    await sleep(700);
  }

  result = { roundTrips, toHud, stopPath, direct };
} finally {
  await session.close();
  rmSync(dir, { recursive: true, force: true });
}

const rt = median(result.roundTrips);
const ms = (x) => `${x.toFixed(2)} ms`;
const verdict = (ok) => (ok ? 'met' : 'missed');
const toHud = median(result.toHud);
const hudGoal = 3 * rt + FRAME_MS;
const added = median(result.stopPath) - median(result.direct);
const stopGoal = 2 * rt;

console.log(`dictation through the pages: ${RUNS} runs of each after one warm-up, same program, same run`);
console.log(`bare invoke round trip (median of ${ROUND_TRIPS}): ${ms(rt)}`);
console.log(
  `press to HUD recording view: median ${ms(toHud)} (${(toHud / rt).toFixed(1)} round trips); ` +
    `goal at most 3 round trips + 1 frame = ${ms(hudGoal)} -> ${verdict(toHud <= hudGoal)}`,
);
console.log(
  `stop path without recognition: toggle to result shown median ${ms(median(result.stopPath))}, ` +
    `native stop-and-paste alone ` +
    `${ms(median(result.direct))}; added ${ms(added)} (${(added / rt).toFixed(1)} round trips); ` +
    `goal at most 2 round trips = ${ms(stopGoal)} -> ${verdict(added <= stopGoal)}`,
);
