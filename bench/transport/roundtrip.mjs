// Round trips from the main window's page over the bridge (invoke of a command that answers at once) against
// round trips on a plain WebSocket echo of the same server, measured in the same page in the same run.
// Prints p50 and p99 of each and their ratios; the goal for ours/echo is at most 1.5. Always exits 0 once it
// has measured. Needs `npm ci` in tests/e2e (playwright-core) and a built driver (scripts/build).
const ROUND_TRIPS = 1000;
const WARM_UP = 100;
const GOAL = 1.5;

let harness;
try {
  harness = await import('../../tests/e2e/harness.mjs');
} catch (error) {
  console.error(`roundtrip: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { openPage, startSession } = harness;

// Runs in the page: warms up, then times each round trip with performance.now().
async function measure({ roundTrips, warmUp }) {
  const internals = window.__TALLOWICK_INTERNALS__;
  const frame = (i) => JSON.stringify({ id: i, cmd: 'dictate_is_active', args: {} });

  async function timed(roundTrip) {
    for (let i = 0; i < warmUp; i++) await roundTrip(i);
    const times = new Array(roundTrips);
    for (let i = 0; i < roundTrips; i++) {
      const start = performance.now();
      await roundTrip(i);
      times[i] = performance.now() - start;
    }
    return times;
  }

  const ours = await timed(() => internals.invoke('dictate_is_active'));

  // The echo socket sends the same frame and parses the reply, as the bridge does.
  const socket = new WebSocket(`ws://${location.host}/__tw/echo`);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error('the echo socket did not open'));
  });
  let waiting = null;
  socket.onmessage = (message) => {
    const resolve = waiting;
    waiting = null;
    resolve(JSON.parse(message.data));
  };
  const echo = await timed(
    (i) =>
      new Promise((resolve) => {
        waiting = resolve;
        socket.send(frame(i));
      }),
  );
  socket.close();

  // The clock's step: the page is not cross-origin isolated, so Chromium coarsens performance.now().
  let step = Infinity;
  let last = performance.now();
  for (let i = 0; i < 100000; i++) {
    const now = performance.now();
    if (now !== last) step = Math.min(step, now - last);
    last = now;
  }
  return { ours, echo, step, isolated: self.crossOriginIsolated };
}

// The q-quantile of samples. With a coarse clock every sample is a multiple of the step; the quantile is then
// interpolated within its step as for grouped data, each step spreading its samples evenly over its width.
function quantile(samples, q, step) {
  const sorted = [...samples].sort((a, b) => a - b);
  const n = sorted.length;
  if (!(step > 0.005)) return sorted[Math.min(n - 1, Math.ceil(q * n) - 1)];
  const rank = q * n;
  const bin = (x) => Math.round(x / step);
  const target = bin(sorted[Math.min(n - 1, Math.ceil(rank) - 1)]);
  let below = 0;
  let within = 0;
  for (const x of sorted) {
    const b = bin(x);
    if (b < target) below++;
    else if (b === target) within++;
  }
  return (target - 0.5) * step + ((rank - below) / within) * step;
}

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

const session = await startSession();
let result;
try {
  const page = await openPage(session.context, await session.driver.address('main'));
  result = await page.evaluate(measure, { roundTrips: ROUND_TRIPS, warmUp: WARM_UP });
} finally {
  await session.close();
}

const { ours, echo, step } = result;
const rows = [
  ['invoke (ours)', ours],
  ['echo (reference)', echo],
].map(([name, xs]) => [name, quantile(xs, 0.5, step), quantile(xs, 0.99, step), mean(xs)]);
const ratio = [1, 2, 3].map((i) => rows[0][i] / rows[1][i]);
const ms = (x) => x.toFixed(3).padStart(9);
const verdict = (r) => (r <= GOAL ? 'met' : 'missed');

console.log(
  `transport round trips from the page: ${ROUND_TRIPS} of each after ${WARM_UP} warm-up, same server, same run`,
);
console.log(
  `page clock step ${step.toFixed(3)} ms (cross-origin isolated: ${result.isolated})` +
    (step > 0.005 ? '; percentiles interpolated within a step' : ''),
);
console.log(`${''.padEnd(18)}${'p50 ms'.padStart(9)}${'p99 ms'.padStart(9)}${'mean ms'.padStart(9)}`);
for (const [name, p50, p99, m] of rows) console.log(`${name.padEnd(18)}${ms(p50)}${ms(p99)}${ms(m)}`);
console.log(`${'ratio ours/echo'.padEnd(18)}${ratio.map((r) => r.toFixed(2).padStart(9)).join('')}`);
console.log(
  `goal: ours/echo at most ${GOAL} -> p50 ${ratio[0].toFixed(2)} ${verdict(ratio[0])}, ` +
    `p99 ${ratio[1].toFixed(2)} ${verdict(ratio[1])}`,
);
