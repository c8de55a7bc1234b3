// The interface's page as the browser loads it from the app origin: its security policy, its styles and
// fonts, and the view that the window's location hash selects.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  REGION_SELECTOR_INIT_SCRIPT,
  isFaviconRefusal,
  openPage,
  pageConsoleErrors,
  startSession,
} from './harness.mjs';

let session;
let mainPage;

before(async () => {
  session = await startSession();
});

after(async () => {
  await session?.close();
});

test('the main page loads under its security policy with styles and fonts from the app origin', async () => {
  const { driver, context } = session;
  const origin = driver.origin;
  mainPage = await openPage(context, await driver.address('main'));
  const page = mainPage;

  assert.equal(await page.getAttribute('main', 'data-view'), 'main');
  const policy = page.record.response.headers()['content-security-policy'] ?? '';
  assert.match(policy, /font-src 'self' data:/);
  assert.match(policy, /script-src [^;]*'sha256-/);

  // Every face the style sheet declares, not only those the view happens to use, must load under font-src.
  const faces = await page.evaluate(async () => {
    const all = [...document.fonts];
    await Promise.allSettled(all.map((face) => face.load()));
    return all.map((face) => ({ family: face.family, weight: face.weight, status: face.status }));
  });
  assert.ok(faces.length > 0, 'the style sheet declares font faces');
  assert.deepEqual(
    faces.filter((face) => face.status !== 'loaded'),
    [],
  );
  const sheets = await page.evaluate(() =>
    [...document.styleSheets].map((sheet) => ({ href: sheet.href, rules: sheet.cssRules.length })),
  );
  assert.ok(
    sheets.some((sheet) => sheet.href?.startsWith(`${origin}/assets/`) && sheet.rules > 0),
    `a style sheet from the app origin applies: ${JSON.stringify(sheets)}`,
  );
  assert.ok(
    page.record.requests.some((url) => url.endsWith('.woff2')),
    'the fonts were fetched',
  );

  assert.deepEqual(
    page.record.requests.filter((url) => new URL(url).origin !== origin),
    [],
    'no request leaves the app origin',
  );
  assert.deepEqual(
    page.record.sockets.map((url) => new URL(url).host),
    [new URL(origin).host],
  );
  assert.deepEqual(pageConsoleErrors(page), []);
  assert.deepEqual(page.record.pageErrors, []);
});

test(
  "the browser's own favicon request is not refused",
  () => {
    assert.ok(mainPage, 'the main page was opened');
    assert.deepEqual(mainPage.record.consoleErrors.filter(isFaviconRefusal), []);
  },
);

test('the location hash set by the init script picks the view', async (t) => {
  const { driver, context } = session;
  const windows = [
    // The application creates the HUD window at start-up; the region selector is opened on demand.
    { label: 'dictate-hud', view: 'dictate-hud' },
    { label: 'region-selector', init: REGION_SELECTOR_INIT_SCRIPT, view: 'region-selector' },
  ];
  for (const w of windows) {
    await t.test(w.label, async () => {
      const url = w.init ? await driver.createWindow(w.label, w.init) : await driver.address(w.label);
      const page = await openPage(context, url);
      assert.equal(await page.getAttribute('main', 'data-view'), w.view);
      assert.equal(
        await page.evaluate(() => window.__TALLOWICK_INTERNALS__.metadata.currentWindow.label),
        w.label,
      );
      assert.deepEqual(pageConsoleErrors(page), []);
      assert.deepEqual(page.record.pageErrors, []);
    });
  }
});
