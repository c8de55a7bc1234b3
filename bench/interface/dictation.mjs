// Dictation through the pages, from the scenario driver's hotkey: the main window's controller starts and stops
// a local dictation, the HUD page shows it. Measured in the same run, all on the pages' clock
// (performance.timeOrigin + now, shared by the browser's tabs):
// - press to HUD drawn: from the main page's controller's receipt of "dictate://toggle" (its message, just ahead
//   of the bench's own listener's) to the end of the animation frame
//   that draws the HUD's first poll of the dictation (the meter and the clock with the program's figures, not
//   merely the recording view shown: a task posted from that frame's requestAnimationFrame, which runs once the
//   frame is painted); goal: at most 3 bare invoke round trips plus one animation frame (16.7 ms). The view's
//   first frame is printed too;
// - stop path: from the receipt of the second toggle to the banner's change to the result, against
//   the native stop-and-paste alone (dictate_stop_and_paste timed by the page around its own call, on
//   recordings of the same length), each minus its recognition time (the program's "[dictate/whisper] ... in T"
//   line); goal: the pages add at most 0.4 ms (medians of the runs).
// The steps of both are printed beneath them (a WebSocket wrapper in each page logs its calls and events).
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
const STOP_GOAL_MS = 0.4;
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

// In a page, before its bridge starts: logs each answer to one of the page's invokes with its command, the
// time it was asked (`sent`), the time it came (`at`) and the time the animation frame after it was painted
// (`drawn`, from a task posted by the frame's requestAnimationFrame; the page's own handler of the answer runs
// in the same task, so the frame draws what the answer changed), and each event's message with its listener's
// callback and the time it came.
function watchAnswers() {
  const Socket = window.WebSocket;
  window.__benchAnswers = [];
  window.__benchEvents = [];
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      const asked = new Map();
      const send = this.send.bind(this);
      // A frame is one message or a list of them (calls a page makes together).
      const messages = (text) => {
        try {
          const m = JSON.parse(text);
          return (Array.isArray(m) ? m : [m]).filter((one) => one !== null && typeof one === 'object');
        } catch {
          return [];
        }
      };
      this.send = (text) => {
        const sent = performance.timeOrigin + performance.now();
        for (const m of messages(text)) if (typeof m.id === 'number') asked.set(m.id, { cmd: m.cmd, sent });
        return send(text);
      };
      this.addEventListener('message', (message) => {
        const at = performance.timeOrigin + performance.now();
        for (const m of messages(message.data)) {
          if (typeof m.callback === 'number') window.__benchEvents.push({ callback: m.callback, at });
          if (typeof m.id !== 'number' || !asked.has(m.id)) continue;
          const entry = { ...asked.get(m.id), at, drawn: null };
          asked.delete(m.id);
          window.__benchAnswers.push(entry);
          requestAnimationFrame(() => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => (entry.drawn = performance.timeOrigin + performance.now());
            channel.port2.postMessage(null);
          });
        }
      });
    }
  };
}

// In the main page: the time of each "dictate://toggle" as a listener of its own receives it. The program sends
// an event to its listeners in the order they listened: the controller's message comes just before this one's.
function watchToggles() {
  const internals = window.__TALLOWICK_INTERNALS__;
  window.__benchToggles = [];
  const handler = internals.transformCallback(() =>
    window.__benchToggles.push(performance.timeOrigin + performance.now()),
  );
  window.__benchToggleCallback = handler;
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
  await session.context.addInitScript(watchAnswers);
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
  // When the controller got the index-th toggle: the message before this listener's own.
  const toggleAt = async (index) => {
    for (;;) {
      const [events, mine] = await main.evaluate(() => [window.__benchEvents, window.__benchToggleCallback]);
      const at = events.flatMap((e, i) => (e.callback === mine ? [i] : []));
      if (at.length > index) return events[at[index] - 1].at;
      await sleep(5);
    }
  };
  // The first message of an event that reached the page after `after`.
  const eventAfter = async (page, after) => {
    for (;;) {
      const hit = (await page.evaluate(() => window.__benchEvents)).find((e) => e.at > after);
      if (hit) return hit.at;
      await sleep(5);
    }
  };

  // The page's first answer of `cmd` after `after`, once the frame after it is painted.
  const drawnAfter = async (page, after, cmd) => {
    for (;;) {
      const hit = (await page.evaluate(() => window.__benchAnswers)).find((e) => e.at > after && e.cmd === cmd);
      if (hit?.drawn) return hit;
      await sleep(5);
    }
  };

  // The calls a page sent from `from` until `to`, in waves: a call sent before any answer of its wave came is of
  // that wave, else it begins the next one (it waited for an answer). The round trips the path takes, whatever
  // the machine's load.
  const waves = async (page, from, to) => {
    const calls = (await page.evaluate(() => window.__benchAnswers))
      .filter((e) => e.sent >= from && e.sent <= to)
      .sort((a, b) => a.sent - b.sent);
    const out = [];
    for (const call of calls) {
      const wave = out.at(-1);
      if (wave && call.sent < Math.min(...wave.map((c) => c.at))) wave.push(call);
      else out.push([call]);
    }
    return out.map((wave) => wave.map((c) => c.cmd).join(' + '));
  };

  const toHud = [];
  const toView = [];
  const paths = [];
  const stopSteps = [];
  const hudSteps = [];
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
    // The poll's last figure: the clock's (its three commands go out together).
    const poll = await drawnAfter(hud, pressed, 'dictate_current_duration_ms');
    const drawn = poll.drawn;
    const checks = await drawnAfter(main, pressed, 'dictate_model_status');
    const started = await drawnAfter(main, pressed, 'dictate_start');
    const told = await eventAfter(hud, pressed);
    await sleep(RECORD_MS);
    await press();
    const stopped = await toggleAt(toggles++);
    // The text is in the editor before the command answers; the banner shows the answer.
    const done = (await waitLog(main, stopped, 'idle')).at;
    const stop = await drawnAfter(main, stopped, 'dictate_stop_and_paste');
    const recognition = await recognitionMs(recognitions++);
    if (run > 0) {
      toHud.push(drawn - pressed);
      paths.push({ main: await waves(main, pressed, started.at), hud: await waves(hud, told, poll.at) });
      hudSteps.push({
        checks: checks.at - pressed,
        start: started.at - started.sent,
        told: told - pressed,
        poll: poll.at - poll.sent,
        frame: drawn - poll.at,
      });
      toView.push(shown - pressed);
      stopPath.push(done - stopped - recognition);
      stopSteps.push({ ask: stop.sent - stopped, native: stop.at - stop.sent - recognition, shown: done - stop.at });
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

  result = { roundTrips, toHud, hudSteps, paths, toView, stopPath, stopSteps, direct };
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

const step = (steps, key) => ms(median(steps.map((s) => s[key])));

console.log(`dictation through the pages: ${RUNS} runs of each after one warm-up, same program, same run`);
console.log(`bare invoke round trip (median of ${ROUND_TRIPS}): ${ms(rt)}`);
console.log(
  `press to HUD drawn with its first poll: median ${ms(toHud)} (${((toHud - FRAME_MS) / rt).toFixed(1)} round trips + 1 frame; ` +
    `recording view's first frame ${ms(median(result.toView))}); ` +
    `goal at most 3 round trips + 1 frame = ${ms(hudGoal)} -> ${verdict(toHud <= hudGoal)}`,
);
const hudStep = (key) => step(result.hudSteps, key);
console.log(
  `  its steps (medians): toggle to the checks answered ${hudStep('checks')}, dictate_start asked to answered ` +
    `${hudStep('start')}, toggle to the HUD told ${hudStep('told')}, its poll asked to answered ${hudStep('poll')}, ` +
    `answered to drawn ${hudStep('frame')}`,
);
console.log(
  `stop path without recognition: toggle to result shown median ${ms(median(result.stopPath))}, ` +
    `native stop-and-paste alone ${ms(median(result.direct))}; added ${ms(added)}; ` +
    `goal at most ${ms(STOP_GOAL_MS)} over the native stop -> ${verdict(added <= STOP_GOAL_MS)}`,
);
// The path's calls as most runs made them.
const commonest = (xs) => {
  const counts = new Map();
  for (const x of xs) counts.set(x, (counts.get(x) ?? 0) + 1);
  return [...counts].sort((a, b) => b[1] - a[1])[0];
};
const [path, runs] = commonest(result.paths.map((p) => JSON.stringify(p)));
const { main: mainWaves, hud: hudWaves } = JSON.parse(path);
console.log(
  `  its round trips (${runs} of ${result.paths.length} runs): the main page ${mainWaves.length} ` +
    `(${mainWaves.map((w) => `[${w}]`).join(', ')}), then the HUD ${hudWaves.length} ` +
    `(${hudWaves.map((w) => `[${w}]`).join(', ')}) after the program's event; ` +
    `goal at most 3 -> ${verdict(mainWaves.length + hudWaves.length <= 3)}`,
);
const stopStep = (key) => step(result.stopSteps, key);
console.log(
  `  its steps (medians): toggle to the stop asked ${stopStep('ask')}, asked to answered without recognition ` +
    `${stopStep('native')}, answered to the banner's change ${stopStep('shown')}`,
);
