// Page loads while idle sockets without a token flood the loopback server: `sockets` connections (default 80,
// more than the 64 the server keeps) reconnect as soon as the server closes them, and meanwhile the main window
// loads `loads` times (default 30) in Chromium, each timed from navigation to the rendered view. Prints how many
// loads succeeded and their median and longest time, with the flood and without it. The goal: every load
// succeeds within a second. Usage: node bench/transport/idle_flood.mjs [sockets] [loads]; needs `npm ci` in
// tests/e2e, a built driver and Debian's chromium.
let harness;
try {
  harness = await import('../../tests/e2e/harness.mjs');
} catch (error) {
  console.error(`idle_flood: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { Driver, idleFlood, launchBrowser } = harness;

const sockets = Number(process.argv[2] ?? 80);
const loads = Number(process.argv[3] ?? 30);
const LOAD_LIMIT_MS = 10_000;

async function timeLoads(context, address) {
  const times = [];
  let failed = 0;
  for (let i = 0; i < loads; i++) {
    const page = await context.newPage();
    const start = performance.now();
    try {
      await page.goto(address, { timeout: LOAD_LIMIT_MS });
      await page.waitForSelector('[data-view]', { timeout: LOAD_LIMIT_MS });
      times.push(performance.now() - start);
    } catch {
      failed++;
    } finally {
      await page.close();
    }
  }
  times.sort((a, b) => a - b);
  return { ok: times.length, failed, median: times[Math.floor(times.length / 2)] ?? NaN, max: times.at(-1) ?? NaN };
}

const driver = await Driver.start();
const browser = await launchBrowser();
try {
  const address = await driver.address('main');
  const port = Number(new URL(address).port);
  console.log(`main window loads in Chromium, ${loads} each; ms from navigation to the rendered view`);
  console.log(`${'case'.padEnd(28)}${'loaded'.padStart(8)}${'failed'.padStart(8)}${'median'.padStart(9)}${'max'.padStart(9)}`);
  const row = (name, r) =>
    console.log(
      `${name.padEnd(28)}${String(r.ok).padStart(8)}${String(r.failed).padStart(8)}${r.median.toFixed(0).padStart(9)}${r.max.toFixed(0).padStart(9)}`,
    );
  row('no flood', await timeLoads(browser.context, address));
  const idle = idleFlood(port, sockets);
  try {
    // Under way once the server turns the flood's oldest sockets away.
    const until = Date.now() + 10_000;
    while (idle.closedByServer() < sockets && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
    const flooded = await timeLoads(browser.context, address);
    row(`${sockets} idle sockets`, flooded);
    console.log(`sockets the server closed meanwhile: ${idle.closedByServer()}`);
    const met = flooded.failed === 0 && flooded.max <= 1000;
    console.log(`under the flood: ${flooded.failed} failed, longest ${flooded.max.toFixed(0)} ms ` +
      `(goal: every load succeeds within 1000 ms) ${met ? 'MET' : 'NOT MET'}`);
  } finally {
    idle.stop();
  }
} finally {
  await browser.close();
  await driver.stop();
}
