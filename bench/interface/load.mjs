// The main window's load, from navigation until the home page's recordings list is visible, signed in through
// the cloud stand-in with the first-run set-up done: through our transport (the program serves the page and
// answers the bridge) against the same dist/ served by a plain node:http file server in the same run, whose
// page gets a minimal bridge stub that answers the few commands the page calls at start. Loads alternate
// between the two. Prints the medians and their ratio (goal: ours/static at most 1.2), and the size of the
// JavaScript and CSS the main window loads after brotli at quality 11, fonts excluded (goal: at most 100 KB).
// Always exits 0 once it has measured. Needs `npm ci` in tests/e2e (playwright-core) and a built driver
// (scripts/build). `node bench/interface/load.mjs [loads]` (default 20 of each).
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { constants, brotliCompressSync } from 'node:zlib';

const LOADS = Number(process.argv[2] ?? 20);
const WARM_UP = 2;
const RATIO_GOAL = 1.2;
const SIZE_GOAL = 100 * 1024;
const TOKEN = 'bench-token';
const CREDENTIAL_KEY = 'rpuwqqjxo_oqh';

let harness;
try {
  harness = await import('../../tests/e2e/harness.mjs');
} catch (error) {
  console.error(`load: cannot load the e2e helper (run npm ci in tests/e2e first): ${error.message}`);
  process.exit(1);
}
const { repoRoot, startCloudSession } = harness;
const distDir = join(repoRoot, 'dist');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};

// dist/ over plain HTTP on 127.0.0.1; "/" is index.html.
function startStaticServer() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(distDir + sep)) {
      res.writeHead(404).end();
      return;
    }
    let body;
    try {
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The stub for the static page: the commands the main window calls while it loads, answered as the program
// answers them for a signed-in user with nothing else going on.
function bridgeStub({ token }) {
  let next = 1;
  const callbacks = new Map();
  const answers = {
    get_credential: () => token,
    check_screen_recording_permission: () => true,
    'plugin:event|listen': () => next++,
    'plugin:event|unlisten': () => null,
    'plugin:deep-link|get_current': () => null,
    'plugin:updater|check': () => null,
  };
  window.__TALLOWICK_INTERNALS__ = {
    metadata: { currentWindow: { label: 'main' } },
    transformCallback(fn) {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    invoke(cmd) {
      if (cmd in answers) return Promise.resolve(answers[cmd]());
      if (cmd.startsWith('plugin:notification|')) return Promise.resolve(cmd.endsWith('is_permission_granted') ? true : null);
      return Promise.reject(`no stub for ${cmd}`);
    },
  };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const now = Date.now();
const recordings = Array.from({ length: 12 }, (_, i) => ({
  id: `b${i}`,
  title: `Recording ${i + 1}`,
  type: i % 3 === 0 ? 'meeting' : 'memo',
  mediaType: 'audio',
  status: 'ready',
  durationSeconds: 60 + i * 40,
  createdAt: new Date(now - (i + 1) * 3_600_000).toISOString(),
}));

const server = await startStaticServer();
const staticUrl = `http://127.0.0.1:${server.address().port}/`;
const session = await startCloudSession({
  cloud: { users: [{ id: 'u1', email: 'bench@example.test', token: TOKEN }], recordings, update: null },
});
try {
  const { cloud, context, driver } = session;
  cloud.setAppOrigin([driver.origin, new URL(staticUrl).origin]);
  await context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  const oursUrl = await driver.address('main');

  // The program's credential store holds the token, as after a sign-in.
  const ours = await context.newPage();
  await ours.goto(oursUrl);
  await ours.waitForSelector('[data-view]');
  await ours.evaluate(
    ([key, value]) => window.__TALLOWICK_INTERNALS__.invoke('set_credential', { key, value }),
    [CREDENTIAL_KEY, TOKEN],
  );

  const plain = await context.newPage();
  await plain.addInitScript(bridgeStub, { token: TOKEN });
  const loaded = new Set();
  plain.on('requestfinished', (request) => loaded.add(request.url()));

  // From navigation to the list's first entry visible; the list's answer comes from the stand-in.
  async function load(page, url) {
    const start = performance.now();
    await page.goto(url, { waitUntil: 'commit' });
    await page.locator('li[data-recording]').first().waitFor({ state: 'visible', timeout: 30_000 });
    return performance.now() - start;
  }

  const times = { ours: [], plain: [] };
  for (let i = 0; i < WARM_UP + LOADS; i++) {
    // Either goes first in turn, so that neither always follows the other's idle time.
    let a;
    let b;
    if (i % 2) {
      b = await load(plain, staticUrl);
      a = await load(ours, oursUrl);
    } else {
      a = await load(ours, oursUrl);
      b = await load(plain, staticUrl);
    }
    if (i >= WARM_UP) {
      times.ours.push(a);
      times.plain.push(b);
    }
  }
  const mOurs = median(times.ours);
  const mPlain = median(times.plain);
  const ratio = mOurs / mPlain;
  console.log(`main window load to the home page's list, ${LOADS} loads each (median):`);
  console.log(`  ours (loopback transport) ${mOurs.toFixed(1)} ms, plain static server ${mPlain.toFixed(1)} ms`);
  console.log(`  ratio ours/static ${ratio.toFixed(2)} (goal <= ${RATIO_GOAL}) ${ratio <= RATIO_GOAL ? 'ok' : 'OVER'}`);

  // What the main window loaded of dist/: JavaScript and CSS, without fonts.
  let total = 0;
  const parts = [];
  for (const url of [...loaded]) {
    const { origin, pathname } = new URL(url);
    if (origin !== new URL(staticUrl).origin || !/\.(js|css)$/.test(pathname)) continue;
    const bytes = readFileSync(join(distDir, pathname));
    const size = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    total += size;
    parts.push(`${pathname.slice(1)} ${(size / 1024).toFixed(1)} KB`);
  }
  console.log(`main window JavaScript and CSS after brotli (quality 11), fonts excluded: ${(total / 1024).toFixed(1)} KB ` +
    `(goal <= ${SIZE_GOAL / 1024} KB) ${total <= SIZE_GOAL ? 'ok' : 'OVER'}`);
  for (const part of parts.sort()) console.log(`  ${part}`);
} finally {
  await session.close();
  server.close();
}
