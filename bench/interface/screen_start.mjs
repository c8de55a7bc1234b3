// The screen recorder page's start, measured in one run on the page's clock:
// - through the page: from the click that skips the countdown to the animation frame after the recording view
//   shows (the page's start_screen_recording and what it does around it);
// - direct: start_screen_recording invoked by the same page with the same arguments, timed around the call;
// - a bare round trip: get_screen_recording_status invoked from the page.
// The native start waits 400 ms and starts the capture on both roads; the difference over a bare round trip is
// what the page adds; the page's road ends at an animation frame, so one frame (16.7 ms) is allowed besides.
// Goal: at most 2 round trips and that frame. Prints measured against goal; exits 0 once it has measured.
// Needs `npm ci` in tests/e2e and a built driver (scripts/build). `node bench/interface/screen_start.mjs [runs]`.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const RUNS = Number(process.argv[2] ?? 5);
const ROUND_TRIPS = 200;
const FRAME_MS = 1000 / 60;
const TOKEN = 'bench-token';
const WAIT = { timeout: 30_000 };

let harness;
try {
  harness = await import('../../tests/e2e/harness.mjs');
} catch (error) {
  console.error(`screen_start: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { invokeIn, startCloudSession } = harness;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const worldDir = mkdtempSync(join(tmpdir(), 'tw-bench-screen-'));
const worldFile = join(worldDir, 'world.json');
writeFileSync(worldFile, JSON.stringify({ microphone: { source: { silence: true } } }));

const session = await startCloudSession({ worldFile, cloud: { users: [{ id: 'u1', email: 'b@example.test', token: TOKEN }], update: null } });
try {
  session.cloud.setUploadOrigin(session.cloud.origin);
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  const page = await session.openMain();
  await session.signIn(TOKEN);
  await page.getByRole('button', { name: 'Screen', exact: true }).click();
  await page.getByRole('button', { name: /Record Screen/ }).click();

  const viaPage = [];
  const direct = [];
  for (let i = 0; i < RUNS; i++) {
    await page.locator('[data-view="idle"]').waitFor(WAIT);
    await page.getByRole('button', { name: 'Record full screen' }).click();
    await page.locator('[data-view="countdown"]').waitFor(WAIT);
    const shown = page.evaluate(
      () =>
        new Promise((resolve) => {
          let clicked = 0;
          document.addEventListener('click', () => (clicked = performance.now()), { capture: true, once: true });
          new MutationObserver((_r, observer) => {
            if (clicked && document.querySelector('[data-view="recording"]')) {
              observer.disconnect();
              requestAnimationFrame(() => resolve(performance.now() - clicked));
            }
          }).observe(document.body, { subtree: true, childList: true });
        }),
    );
    await page.locator('[data-view="countdown"]').click();
    viaPage.push(await shown);
    await page.getByRole('button', { name: 'Stop recording' }).click();
    await page.getByText('Recording uploaded!').waitFor(WAIT);
    await page.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('button', { name: 'Screen', exact: true }).click();
    await page.getByRole('button', { name: /Record Screen/ }).click();

    direct.push(
      await page.evaluate(async () => {
        const internals = window.__TALLOWICK_INTERNALS__;
        const t = performance.now();
        await internals.invoke('start_screen_recording', { mode: 'fullscreen', rect: null, windowId: null, showClicks: false });
        return performance.now() - t;
      }),
    );
    await invokeIn(page, 'stop_screen_recording');
  }
  const bare = await page.evaluate(async (n) => {
    const internals = window.__TALLOWICK_INTERNALS__;
    const times = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      await internals.invoke('get_screen_recording_status');
      times.push(performance.now() - t);
    }
    return times;
  }, ROUND_TRIPS);

  const roundTrip = median(bare);
  const addedMs = median(viaPage) - median(direct);
  const added = Math.max(0, addedMs - FRAME_MS) / roundTrip;
  console.log(`click to recording view: median ${median(viaPage).toFixed(1)} ms over ${RUNS} runs`);
  console.log(`start_screen_recording alone: median ${median(direct).toFixed(1)} ms`);
  console.log(`bare round trip: median ${roundTrip.toFixed(3)} ms over ${ROUND_TRIPS}`);
  console.log(
    `the page adds ${addedMs.toFixed(1)} ms: one animation frame and ${added.toFixed(2)} round trips (goal: at most 2) ${added <= 2 ? 'MET' : 'NOT MET'}`,
  );
} finally {
  await session.close();
  rmSync(worldDir, { recursive: true, force: true });
}
