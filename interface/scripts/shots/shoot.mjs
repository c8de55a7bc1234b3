// Screenshots of the shell with sample data, in the light and the dark scheme, for looking at the design.
//   node scripts/shots/shoot.mjs [outDir]      (needs tests/e2e's playwright-core: cd tests/e2e && npm ci)
// Starts the development server on a free loopback port with the harness page, opens it in Debian's
// Chromium and writes one PNG per view and scheme.
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
const interfaceDir = resolve(here, '..', '..');
const requireE2e = createRequire(join(interfaceDir, '..', 'tests', 'e2e', 'package.json'));
const { chromium } = requireE2e('playwright-core');

const outDir = resolve(process.argv[2] ?? join(interfaceDir, '..', 'build', 'shots'));
mkdirSync(outDir, { recursive: true });

const shots = [
  { name: 'home', view: 'home' },
  { name: 'home-hover', view: 'home', act: (page) => page.hover('[data-recording="r1"]') },
  {
    name: 'home-copied',
    view: 'home',
    act: async (page) => {
      await page.hover('[data-recording="r3"]');
      await page.click('[data-recording="r3"] >> text=Link');
      await page.waitForSelector('text=Copied!');
    },
  },
  {
    name: 'home-copy-failed',
    view: 'home',
    query: '&clipboard-fails',
    act: async (page) => {
      await page.hover('[data-recording="r3"]');
      await page.click('[data-recording="r3"] >> text=Link');
      await page.waitForSelector('text=Copy failed');
    },
  },
  { name: 'home-menu', view: 'home', act: (page) => page.click('button:has-text("More")') },
  {
    name: 'home-search',
    view: 'home',
    act: async (page) => {
      await page.fill('input[aria-label="Search recordings"]', 'sync');
      await page.waitForSelector('text=Results (3)');
    },
  },
  { name: 'home-denied', view: 'home-denied' },
  { name: 'home-empty', view: 'home-empty' },
  { name: 'setup', view: 'setup' },
  {
    name: 'setup-mic-error',
    view: 'setup',
    act: async (page) => {
      await page.click('text=Get started');
      await page.click('text=Open microphone prompt');
      await page.waitForSelector('[role=alert]');
    },
  },
  { name: 'placeholder', view: 'placeholder' },
  {
    name: 'screenshot-display-picker',
    view: 'screenshot',
    act: async (page) => {
      await page.click('text=Select Region');
      await page.waitForSelector('text=Pick a screen');
    },
  },
  {
    name: 'screenshot-window-picker',
    view: 'screenshot',
    act: async (page) => {
      await page.click('text=Window');
      await page.waitForSelector('text=Pick a window');
    },
  },
  {
    name: 'screenshot-refused',
    view: 'screenshot',
    act: async (page) => {
      await page.click('text=Full Screen');
      await page.waitForSelector('[role=alert]');
    },
  },
];

const server = await createServer({
  root: interfaceDir,
  logLevel: 'error',
  server: { host: '127.0.0.1', port: 0, strictPort: false },
});
await server.listen();
const { port } = server.httpServer.address();
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const width = Number(process.env.SHOT_WIDTH ?? 440);
  const height = Number(process.env.SHOT_HEIGHT ?? 760);
  for (const colorScheme of ['light', 'dark']) {
    const context = await browser.newContext({ viewport: { width, height }, colorScheme, deviceScaleFactor: 2 });
    for (const shot of shots) {
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${port}/scripts/shots/harness.html?view=${shot.view}${shot.query ?? ''}`);
      await page.waitForSelector('main[data-view] > *');
      await page.evaluate(() => document.fonts.ready);
      if (shot.view.startsWith('home') && shot.view !== 'home-empty') await page.waitForSelector('[data-recording]');
      if (shot.act) await shot.act(page);
      await page.waitForTimeout(150); // let transitions settle before the picture
      const file = join(outDir, `${shot.name}-${colorScheme}.png`);
      await page.screenshot({ path: file });
      console.log(file);
      await page.close();
    }
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
