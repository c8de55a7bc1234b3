// The main window's interface through the program, the cloud stand-in and Chromium: the sign-in screen, the
// sign-in link of a later launch, the home page's filters, search and paging as the stand-in sees them, what
// becomes of a stored token when the service refuses it or cannot be reached, the update banner, and
// screenshots of the home page in both colour schemes (kept as artefacts, not compared).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { eventually, invokeIn, repoRoot, startCloudSession, waitForStderr } from './harness.mjs';

const TOKEN = 'tok-home';
const BOB_TOKEN = 'tok-bob';
const BOB_RECORDING = {
  id: 'b1',
  title: "Bob's memo",
  type: 'memo',
  mediaType: 'audio',
  status: 'ready',
  durationSeconds: 42,
  createdAt: new Date().toISOString(),
};
const CREDENTIAL_KEY = 'rpuwqqjxo_oqh';
const WAIT = { timeout: 30_000 };

const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');

// 24 entries, newest first: meetings (audio and video), memos, screenshots and uploaded documents.
const KINDS = [
  { type: 'meeting', mediaType: 'audio', word: 'Stand-up' },
  { type: 'memo', mediaType: 'audio', word: 'Memo' },
  { type: 'screenshot', mediaType: 'image', word: 'Shot' },
  { type: 'meeting', mediaType: 'video', word: 'Review' },
  { type: 'upload', mediaType: 'document', word: 'Notes' },
  { type: 'meeting', mediaType: 'audio', word: 'Planning' },
];
const now = Date.now();
const RECORDINGS = Array.from({ length: 24 }, (_, i) => {
  const kind = KINDS[i % KINDS.length];
  return {
    id: `r${String(i).padStart(2, '0')}`,
    title: `${kind.word} ${i}`,
    type: kind.type,
    mediaType: kind.mediaType,
    status: 'ready',
    durationSeconds: kind.mediaType === 'image' ? 0 : 60 + i * 37,
    createdAt: new Date(now - (i + 1) * 47 * 60_000).toISOString(),
  };
});
const ids = (keep) => RECORDINGS.filter(keep).map((r) => r.id);
const FIRST_PAGE = RECORDINGS.slice(0, 10).map((r) => r.id);

const programPath = process.env.TW_PROGRAM ?? join(repoRoot, 'build', 'src', 'tallowick');

let session;
let page;
// The running program's single-instance channel, which a later launch of the program finds.
const instanceDir = mkdtempSync(join(tmpdir(), 'tw-e2e-instance-'));
const instanceSocket = join(instanceDir, 'instance.sock');

// Launches the program as the system does for a link: it hands its arguments over to the running program
// and exits. Resolves with its exit status and standard error.
function launchProgram(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn(programPath, args, {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...process.env, ...session.cloud.env, TALLOWICK_INSTANCE_SOCKET: instanceSocket },
    });
    let stderr = '';
    child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
    const timer = setTimeout(() => child.kill('SIGKILL'), WAIT.timeout);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

before(async () => {
  session = await startCloudSession({
    env: { TALLOWICK_INSTANCE_SOCKET: instanceSocket },
    cloud: {
      users: [
        { id: 'u1', email: 'ann@example.test', name: 'Ann Example', token: TOKEN },
        { id: 'u2', email: 'bob@example.test', name: 'Bob Example', token: BOB_TOKEN },
      ],
      recordings: [...RECORDINGS, { ...BOB_RECORDING, ownerId: 'u2' }],
    },
  });
  // The first-run set-up is done, as on a machine that has run the program before.
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  page = await session.openMain();
});

after(async () => {
  await session?.close();
  rmSync(instanceDir, { recursive: true, force: true });
});

const NO_ENTRY = 'No matching entry found in secure storage';

// The token in the program's credential store, or null when it holds none.
async function storedToken() {
  const answer = await invokeIn(page, 'get_credential', { key: CREDENTIAL_KEY });
  if ('ok' in answer) return answer.ok;
  assert.equal(answer.err, NO_ENTRY);
  return null;
}

// Waits until the list shows exactly the entries `expected` (ids), in order.
async function waitForList(expected) {
  await page.waitForFunction(
    (want) =>
      JSON.stringify([...document.querySelectorAll('li[data-recording]')].map((e) => e.getAttribute('data-recording'))) ===
      JSON.stringify(want),
    expected,
    WAIT,
  );
}

function listRequests() {
  return session.cloud.requestsTo('recordings', 'GET');
}

function waitForRequest(match, what) {
  return eventually(() => listRequests().find(match), {
    what: `a request ${what}`,
    ms: WAIT.timeout,
    last: () => JSON.stringify(listRequests().map((r) => r.url)),
  });
}

test('signed out, the main window shows the sign-in screen', async () => {
  await page.getByText('Create a free account').waitFor(WAIT);
  for (const label of ['Sign in with Google', 'Sign in with Apple', 'Sign in with email']) {
    await page.getByRole('button', { name: label }).waitFor(WAIT);
  }
  assert.equal(await storedToken(), null);
  assert.equal(session.cloud.requestsTo('auth/me', 'GET').length, 0, 'no token, no call');
});

test('the sign-in link of a later launch signs in and the home page lists the recordings', async () => {
  const launched = await launchProgram(`tallowick://auth?token=${TOKEN}`);
  assert.deepEqual([launched.code, launched.signal], [0, null], launched.stderr);
  await waitForList(FIRST_PAGE);
  const me = session.cloud.requestsTo('auth/me', 'GET');
  assert.equal(me.at(-1).headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(listRequests()[0].headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(await storedToken(), TOKEN, 'the confirmed token is in the credential store');
});

test('the filters: Meetings and Screenshots ask the service by type, the others keep on the client', async () => {
  const cases = [
    { tab: 'Meetings', type: 'meeting', limit: '11', keep: (r) => r.type === 'meeting' },
    { tab: 'Screenshots', type: 'screenshot', limit: '11', keep: (r) => r.type === 'screenshot' },
    { tab: 'Docs', limit: '31', keep: (r) => r.mediaType === 'document' },
    { tab: 'Videos', limit: '31', keep: (r) => r.mediaType === 'video' },
    { tab: 'Recordings', limit: '31', keep: (r) => r.mediaType === 'audio' },
  ];
  for (const c of cases) {
    const before = listRequests().length;
    await page.getByRole('tab', { name: c.tab, exact: true }).click();
    await waitForList(ids(c.keep).slice(0, 10));
    // The list's refresh may also ask in between; the tab's own request is the one of its page size.
    const sent = listRequests()
      .slice(before)
      .filter((r) => r.query.offset === '0' && r.query.limit === c.limit && !('search' in r.query));
    assert.ok(sent.some((r) => r.query.type === c.type), `${c.tab}: ${JSON.stringify(sent.map((r) => r.url))}`);
    if (!c.type) assert.ok(sent.every((r) => !('type' in r.query)), `${c.tab}: no type is sent`);
  }
  await page.getByRole('tab', { name: 'All', exact: true }).click();
  await waitForList(FIRST_PAGE);
});

test('paging: "Load more" reads on from where the page ended', async () => {
  // The list's refresh (every 15 s) shrinks it back to its first page: a fresh page starts that time anew.
  await page.reload();
  await waitForList(FIRST_PAGE);
  // Meetings: 12 of them, asked by type; the second page starts at 10.
  await page.getByRole('tab', { name: 'Meetings', exact: true }).click();
  const meetings = ids((r) => r.type === 'meeting');
  await waitForList(meetings.slice(0, 10));
  await page.getByRole('button', { name: 'Load more' }).click();
  await waitForList(meetings);
  const more = await waitForRequest((r) => r.query.type === 'meeting' && r.query.offset === '10', 'for page 2');
  assert.equal(more.query.limit, '11');
  assert.equal(await page.getByRole('button', { name: 'Load more' }).count(), 0, 'no more pages');

  // Videos are kept on the client: 4 of 24 fit one page of 31, and nothing more is offered.
  await page.getByRole('tab', { name: 'Videos', exact: true }).click();
  await waitForList(ids((r) => r.mediaType === 'video'));
  assert.equal(await page.getByRole('button', { name: 'Load more' }).count(), 0);
  await page.getByRole('tab', { name: 'All', exact: true }).click();
  await waitForList(FIRST_PAGE);
});

test('search waits for the typing to stop, then shows "Results (N)"', async () => {
  const field = page.getByPlaceholder('Search recordings');
  const before = listRequests().length;
  await field.pressSequentially('planning', { delay: 20 });
  await page.getByText('Results (4)').waitFor(WAIT);
  const searches = listRequests().slice(before).filter((r) => 'search' in r.query);
  // Eight keystrokes 20 ms apart: the search waits for a pause, so it asks fewer times than that (once, unless
  // the machine stalled between two keys), and last for the whole word.
  assert.ok(searches.length >= 1 && searches.length < 8, JSON.stringify(searches.map((r) => r.url)));
  assert.equal(searches.at(-1).query.search, 'planning');
  assert.equal(searches.at(-1).query.limit, '10');
  await waitForList(ids((r) => r.title.startsWith('Planning')));
  await page.getByRole('button', { name: 'Clear search' }).click();
  await page.getByText('Recent', { exact: true }).waitFor(WAIT);
  await waitForList(FIRST_PAGE);
});

test('light and dark screenshots of the home page', async () => {
  mkdirSync(artifactsDir, { recursive: true });
  // The main window's size.
  const viewport = page.viewportSize();
  await page.setViewportSize({ width: 480, height: 760 });
  try {
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme });
      await page.reload();
      await waitForList(FIRST_PAGE);
      await page.getByText('Version 1.0.7 is available').waitFor(WAIT);
      assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), colorScheme === 'dark');
      // Fonts loaded, so the picture shows the page's own type and icons.
      await page.evaluate(() => document.fonts.ready);
      const file = join(artifactsDir, `home-${colorScheme}.png`);
      await page.screenshot({ path: file });
      console.log(`screenshot: ${file}`);
      // The recordings section, scrolled into its page's content area, with the pointer over an entry.
      const entry = page.locator('li[data-recording]').nth(1);
      await entry.scrollIntoViewIfNeeded();
      await entry.hover();
      await entry.getByRole('button', { name: 'Open' }).waitFor(WAIT);
      const listFile = join(artifactsDir, `home-${colorScheme}-list.png`);
      await page.screenshot({ path: listFile });
      console.log(`screenshot: ${listFile}`);
      // The More menu, opened from its button low in the window, stays inside the window and scrolls within it.
      const more = page.getByRole('button', { name: 'More', exact: true });
      await more.scrollIntoViewIfNeeded();
      await more.click();
      const menu = page.getByRole('menu', { name: 'More' });
      await menu.waitFor(WAIT);
      const box = await menu.boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= 760, `the menu spans ${box.y} to ${box.y + box.height}`);
      const last = menu.getByRole('menuitem', { name: /Manage Integrations/ });
      await last.scrollIntoViewIfNeeded();
      assert.ok(await last.isVisible());
      const menuFile = join(artifactsDir, `home-${colorScheme}-more.png`);
      await page.screenshot({ path: menuFile });
      console.log(`screenshot: ${menuFile}`);
      await more.click();
      await menu.waitFor({ state: 'detached', ...WAIT });
    }
  } finally {
    await page.emulateMedia({ colorScheme: null });
    if (viewport) await page.setViewportSize(viewport);
  }
});

test('a stored token the service refuses is deleted; an unreachable service keeps it', async () => {
  const { cloud } = session;
  // The service cannot be reached: dropped connections, then a 503. The sign-in screen shows for that
  // page life, and the token stays.
  for (const spec of [{ drop: true }, { status: 503, body: 'Service Unavailable', contentType: 'text/plain' }]) {
    const failing = cloud.fail('auth/me', spec);
    const asked = cloud.requestsTo('auth/me', 'GET').length;
    await page.reload();
    await page.getByText('Create a free account').waitFor(WAIT);
    assert.ok(cloud.requestsTo('auth/me', 'GET').length > asked, 'auth/me was asked');
    assert.equal(await storedToken(), TOKEN, JSON.stringify(spec));
    failing.clear();
    await page.reload();
    await waitForList(FIRST_PAGE);
  }

  // A token the service does not know is refused with 401 and deleted.
  assert.deepEqual(await invokeIn(page, 'set_credential', { key: CREDENTIAL_KEY, value: 'tok-revoked' }), { ok: null });
  await page.reload();
  await page.getByText('Create a free account').waitFor(WAIT);
  const refused = cloud.requestsTo('auth/me', 'GET').at(-1);
  assert.equal(refused.headers.authorization, 'Bearer tok-revoked');
  assert.equal(refused.status, 401);
  // The sign-in screen shows before the deletion is done: wait for it.
  await page.waitForFunction(
    ([key, none]) => window.__TALLOWICK_INTERNALS__.invoke('get_credential', { key }).then(() => false, (e) => e === none),
    [CREDENTIAL_KEY, NO_ENTRY],
    WAIT,
  );
  const asked = cloud.requestsTo('auth/me', 'GET').length;
  await page.reload();
  await page.getByText('Create a free account').waitFor(WAIT);
  assert.equal(cloud.requestsTo('auth/me', 'GET').length, asked, 'nothing left to ask with');
});

test('a sign-in link while signed in switches to its account and says so; a refused one keeps the user', async () => {
  await session.signIn(TOKEN);
  await waitForList(FIRST_PAGE);
  const notice = page.locator('[data-notice]');

  await session.signIn('tok-nobody');
  await notice
    .getByText('The sign-in link was refused by the service; you are still signed in as ann@example.test.')
    .waitFor(WAIT);
  assert.equal(await storedToken(), TOKEN);
  assert.equal(session.cloud.requestsTo('auth/me', 'GET').at(-1).headers.authorization, 'Bearer tok-nobody');

  await session.signIn(BOB_TOKEN);
  await notice.getByText('Signed in as bob@example.test, no longer as ann@example.test.').waitFor(WAIT);
  await waitForList(['b1']);
  assert.equal(await storedToken(), BOB_TOKEN);
  assert.equal(listRequests().at(-1).headers.authorization, `Bearer ${BOB_TOKEN}`);
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await notice.waitFor({ state: 'detached', ...WAIT });
});

test('a list the service cannot answer shows the error with Retry, not the welcome of an empty account', async () => {
  await session.signIn(TOKEN);
  await waitForList(FIRST_PAGE);
  const failing = session.cloud.fail('recordings', { method: 'GET', status: 503, body: { error: 'Service unavailable' } });
  await page.reload();
  const error = page.locator('[data-list-error="block"]');
  await error.getByText("Couldn't load your recordings: Service unavailable").waitFor(WAIT);
  assert.equal(await page.getByText('Welcome to Tallowick AI!').count(), 0);
  await error.scrollIntoViewIfNeeded();
  await page.evaluate(() => document.fonts.ready);
  const file = join(artifactsDir, 'home-list-error.png');
  await page.screenshot({ path: file });
  console.log(`screenshot: ${file}`);
  failing.clear();
  await error.getByRole('button', { name: 'Retry' }).click();
  await waitForList(FIRST_PAGE);
  assert.equal(await page.locator('[data-list-error]').count(), 0);
});

test('sign out, from the settings menu or the More menu, deletes the token and shows the sign-in screen', async () => {
  const viewport = page.viewportSize();
  await page.setViewportSize({ width: 480, height: 760 });
  try {
    for (const [opener, colorScheme] of [['Settings', 'light'], ['More', 'dark']]) {
      await page.emulateMedia({ colorScheme });
      await session.signIn(TOKEN);
      await waitForList(FIRST_PAGE);
      const button = opener === 'More' ? page.locator('button[data-action="More"]') : page.getByRole('button', { name: 'Settings' });
      await button.scrollIntoViewIfNeeded();
      await button.click();
      const menu = page.getByRole('menu', { name: opener });
      const signOut = menu.getByRole('menuitem', { name: /Sign out/ });
      await signOut.getByText('ann@example.test').waitFor(WAIT);
      await signOut.scrollIntoViewIfNeeded();
      await page.evaluate(() => document.fonts.ready);
      const file = join(artifactsDir, `home-${colorScheme}-${opener.toLowerCase()}-sign-out.png`);
      await page.screenshot({ path: file });
      console.log(`screenshot: ${file}`);
      if (opener === 'More') {
        // Only the shortcut this program registers, by this platform's keys.
        assert.deepEqual(await menu.locator('dl > div').allTextContents(), ['DictateCtrl+Shift+Space']);
      }
      await signOut.click();
      await page.getByText('Create a free account').waitFor(WAIT);
      assert.equal(await storedToken(), null);
      // A new page life stays signed out: nothing is left to sign in with.
      const asked = session.cloud.requestsTo('auth/me', 'GET').length;
      await page.reload();
      await page.getByText('Create a free account').waitFor(WAIT);
      assert.equal(session.cloud.requestsTo('auth/me', 'GET').length, asked);
    }
  } finally {
    await page.emulateMedia({ colorScheme: null });
    if (viewport) await page.setViewportSize(viewport);
  }
});

test('an installer that does not match its signature shows the failed banner', async () => {
  const { cloud } = session;
  cloud.setUpdate({ version: '1.0.8', signedBytes: Buffer.from('not the installer') });
  await session.signIn(TOKEN);
  await page.getByText('Version 1.0.8 is available').waitFor(WAIT);
  await page.getByRole('button', { name: 'Update now' }).click();
  await page.getByText('Update failed', { exact: true }).waitFor(WAIT);
  await page.getByText('Something went wrong installing the update. You can download it manually instead.').waitFor(WAIT);
  // The simulated desktop offers the download page (the Linux desktop's reason and "Try again" are the banner's
  // unit tests').
  await page.getByRole('button', { name: 'Download manually' }).waitFor(WAIT);
  await page.getByRole('button', { name: 'Later' }).waitFor(WAIT);
  assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Update now' }).count(), 0);
  assert.equal(cloud.requestsTo(`downloads/desktop/${cloud.update.name}`, 'GET').length, 1);

  // A home page built anew checks again and offers the next update.
  cloud.setUpdate({});
  await page.reload();
  await page.getByText('Version 1.0.7 is available').waitFor(WAIT);
});

test('the update banner downloads and verifies the offered update, then the program restarts', async () => {
  const { cloud, driver } = session;
  await session.signIn(TOKEN);
  await page.getByText('Version 1.0.7 is available').waitFor(WAIT);
  const manifest = cloud.requestsTo('downloads/desktop/latest.json', 'GET');
  assert.ok(manifest.length >= 1, 'the banner asked the updater, and it the stand-in');
  await page.getByRole('button', { name: 'Update now' }).click();
  await waitForStderr(driver, '[updater] handed over the installer of version 1.0.7', WAIT.timeout);
  const downloads = cloud.requestsTo(`downloads/desktop/${cloud.update.name}`, 'GET');
  assert.equal(downloads.length, 1, 'the installer was downloaded once');
  assert.equal(downloads[0].status, 200);
  await page.getByText('Update installed').waitFor(WAIT);
  // Then the banner asks the program to restart: its run ends with the restart code (the installed program
  // starts again; the driver itself exits once its input ends, with that code as its status).
  await waitForStderr(driver, /driver: the run ended with status \d+/, WAIT.timeout);
  const exited = await driver.stop();
  assert.deepEqual(exited, { code: 255, signal: null });
});
