// Round trips from the main window's page over the bridge (invoke of a command that answers at once) against
// round trips on a plain WebSocket echo of the same server, measured in the same page in the same run: once the
// page has settled (its start-up calls answered, the network idle), in alternating blocks, so that both sides
// meet the same page and the same machine. Prints p50 and p99 of each and their ratios; the goals for ours/echo
// are p50 at most 1.1 and p99 at most 1.2. Always exits 0 once it has measured. Needs `npm ci` in tests/e2e
// (playwright-core) and a built driver (scripts/build).
const BLOCKS = Number(process.argv[2] ?? 10);
const BLOCK = 200;
const WARM_UP = 100;
const GOALS = { p50: 1.1, p99: 1.2 };

let harness;
try {
  harness = await import('../../tests/e2e/harness.mjs');
} catch (error) {
  console.error(`roundtrip: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { openPage, startSession } = harness;

// Runs in the page: warms both up, then times each round trip with performance.now(), the two sides taking
// turns block by block (which one starts alternates too).
async function measure({ blocks, block, warmUp }) {
  const internals = window.__TALLOWICK_INTERNALS__;
  const frame = (i) => JSON.stringify({ id: i, cmd: 'dictate_is_active', args: {} });

  async function timed(roundTrip, n, into) {
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      await roundTrip(i);
      into?.push(performance.now() - start);
    }
  }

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
  const sides = [
    { times: [], roundTrip: () => internals.invoke('dictate_is_active') },
    {
      times: [],
      roundTrip: (i) =>
        new Promise((resolve) => {
          waiting = resolve;
          socket.send(frame(i));
        }),
    },
  ];
  for (const side of sides) await timed(side.roundTrip, warmUp);
  for (let b = 0; b < blocks; b++) {
    const order = b % 2 === 0 ? sides : [...sides].reverse();
    for (const side of order) await timed(side.roundTrip, block, side.times);
  }
  socket.close();
  const [ours, echo] = sides.map((side) => side.times);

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
  // The page's own start-up (its first calls, fonts, the first screen) is over before anything is timed.
  await page.waitForLoadState('networkidle');
  await page.evaluate(() => document.fonts.ready);
  result = await page.evaluate(measure, { blocks: BLOCKS, block: BLOCK, warmUp: WARM_UP });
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
const verdict = (r, goal) => (r <= goal ? 'met' : 'missed');

console.log(
  `transport round trips from the page: ${BLOCKS} alternating blocks of ${BLOCK} of each after ${WARM_UP} ` +
    'warm-up, same server, same run',
);
console.log(
  `page clock step ${step.toFixed(3)} ms (cross-origin isolated: ${result.isolated})` +
    (step > 0.005 ? '; percentiles interpolated within a step' : ''),
);
console.log(`${''.padEnd(18)}${'p50 ms'.padStart(9)}${'p99 ms'.padStart(9)}${'mean ms'.padStart(9)}`);
for (const [name, p50, p99, m] of rows) console.log(`${name.padEnd(18)}${ms(p50)}${ms(p99)}${ms(m)}`);
console.log(`${'ratio ours/echo'.padEnd(18)}${ratio.map((r) => r.toFixed(2).padStart(9)).join('')}`);
console.log(
  `goals: ours/echo p50 at most ${GOALS.p50} -> ${ratio[0].toFixed(2)} ${verdict(ratio[0], GOALS.p50)}, ` +
    `p99 at most ${GOALS.p99} -> ${ratio[1].toFixed(2)} ${verdict(ratio[1], GOALS.p99)}`,
);
