// The pages' stored settings belong to the program, not to the port that serves the pages: a restart on another
// port (the remembered one taken by another program or another user) finds the settings as the user left them.
// The first run carries over what an earlier version's pages kept in the browser's storage of their origin, once;
// what the browser holds for a later origin counts no more. Two windows share the same storage.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { eventually, openPage, startCloudSession } from './harness.mjs';

const TOKEN = 'tok-storage';
const WAIT = { timeout: 30_000 };
const dataHome = mkdtempSync(join(tmpdir(), 'tw-e2e-storage-'));
const storageFile = join(dataHome, 'org.tallowick.desktop', 'page-storage.json');
let session;

after(async () => {
  await session?.close();
  rmSync(dataHome, { recursive: true, force: true });
});

async function run() {
  session = await startCloudSession({
    cloud: { users: [{ id: 'u1', email: 'ann@example.test', token: TOKEN }], update: null },
    env: { XDG_DATA_HOME: dataHome },
  });
  return session;
}

const stored = (page, key) => page.evaluate((k) => window.__TALLOWICK_INTERNALS__.storage.getItem(k), key);

test('the settings survive a restart on another port and are carried over from the browser once', async () => {
  // First run: the browser's storage of this origin holds what an earlier version's pages kept there.
  await run();
  const firstOrigin = session.driver.origin;
  await session.context.addInitScript(() => {
    window.localStorage.setItem('tallowick_setup_complete', 'true');
    window.localStorage.setItem('autoCaptureMeetings', 'false');
  });
  let page = await session.openMain();
  await session.signIn(TOKEN);
  await page.getByRole('switch', { name: /Auto-capture: OFF/ }).waitFor(WAIT);
  const kept = JSON.parse(readFileSync(storageFile, 'utf8'));
  assert.equal(kept.carried, true);
  assert.equal(kept.items.autoCaptureMeetings, 'false');
  assert.equal(kept.items.tallowick_setup_complete, 'true');
  assert.equal(statSync(storageFile).mode & 0o777, 0o600, 'the storage is the user\'s alone');
  await session.close();
  session = null;

  // Second run, on another port, in a browser whose storage for the new origin says otherwise (as a page of
  // another user's program on that port could have left it): the program's storage counts, and the set-up is
  // not asked for again.
  await run();
  assert.notEqual(session.driver.origin, firstOrigin, 'the second run serves another origin');
  await session.context.addInitScript(() => {
    window.localStorage.setItem('autoCaptureMeetings', 'true');
    window.localStorage.setItem('autoCaptureVideo', 'false');
  });
  page = await session.openMain();
  await session.signIn(TOKEN);
  await page.getByRole('switch', { name: /Auto-capture: OFF/ }).waitFor(WAIT);
  assert.equal(await stored(page, 'autoCaptureVideo'), null, 'nothing more is carried over');

  // A second window sees what the first one changes.
  const other = await openPage(session.context, await session.driver.address('main'));
  await page.getByRole('switch', { name: /Auto-capture: OFF/ }).click();
  await page.getByRole('switch', { name: /Auto-capture: ON/ }).waitFor(WAIT);
  await eventually(() => stored(other, 'autoCaptureMeetings'), {
    done: (v) => v === 'true',
    what: 'the change in the other window',
  });
  assert.equal(JSON.parse(readFileSync(storageFile, 'utf8')).items.autoCaptureMeetings, 'true');
});
