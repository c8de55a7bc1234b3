// The page bridge over the loopback WebSocket: commands invoked from pages, events in both directions, what
// the grant lets each window do, and the window's visibility as its page sees it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  REGION_SELECTOR_INIT_SCRIPT,
  invokeIn,
  listenIn,
  openPage,
  pageConsoleErrors,
  seenIn,
  startSession,
  waitSeen,
} from './harness.mjs';

let session;
const pages = {};

before(async () => {
  session = await startSession();
  const { driver, context } = session;
  pages.main = await openPage(context, await driver.address('main'));
  // The application creates the HUD window itself at start-up.
  pages.hud = await openPage(context, await driver.address('dictate-hud'));
  pages.region = await openPage(context, await driver.createWindow('region-selector', REGION_SELECTOR_INIT_SCRIPT));
});

after(async () => {
  await session?.close();
});

test('a command invoked from the page is answered', async () => {
  const cases = [
    { cmd: 'dictate_is_active', want: { ok: false } },
    { cmd: 'nope', want: { err: 'Command nope not found' } },
    { cmd: 'dictate_live_start', want: { err: 'Live mode is only supported on macOS in v1' } },
    { cmd: 'plugin:window|create', want: { err: 'Command plugin:window|create not allowed by ACL' } },
  ];
  for (const c of cases) assert.deepEqual(await invokeIn(pages.main, c.cmd), c.want, c.cmd);
  // The bridge's own promise, as the interface's bindings use it.
  assert.equal(await pages.main.evaluate(() => window.__TALLOWICK_INTERNALS__.invoke('dictate_is_active')), false);
  await assert.rejects(
    pages.main.evaluate(() => window.__TALLOWICK_INTERNALS__.invoke('nope')),
    /Command nope not found/,
  );
});

test('calls made together go out in one frame and are answered in one, each call with its own answer', async () => {
  const { driver, context } = session;
  const page = await context.newPage();
  const frames = { sent: [], received: [] };
  const errors = [];
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  page.on('websocket', (socket) => {
    if (!socket.url().includes('/__tw/ipc')) return;
    socket.on('framesent', ({ payload }) => frames.sent.push(JSON.parse(String(payload))));
    socket.on('framereceived', ({ payload }) => frames.received.push(JSON.parse(String(payload))));
  });
  try {
    await page.goto(await driver.address('dictate-hud'));
    await page.waitForSelector('[data-view]');
    const before = { sent: frames.sent.length, received: frames.received.length };
    const answers = await page.evaluate(async () => {
      const { invokeAll } = window.__TALLOWICK_INTERNALS__;
      const settled = await Promise.allSettled(invokeAll([{ cmd: 'dictate_is_active' }, { cmd: 'nope' }, { cmd: 'dictate_current_rms' }]));
      return settled.map((s) => (s.status === 'fulfilled' ? { ok: s.value } : { err: s.reason }));
    });
    assert.deepEqual(answers, [{ ok: false }, { err: 'Command nope not found' }, { ok: 0 }]);
    const sent = frames.sent.slice(before.sent).filter(Array.isArray);
    assert.deepEqual(
      sent.map((list) => list.map((call) => call.cmd)),
      [['dictate_is_active', 'nope', 'dictate_current_rms']],
    );
    const ids = sent[0].map((call) => call.id);
    const answered = frames.received.slice(before.received).find((m) => Array.isArray(m) && m.some((a) => a.id === ids[0]));
    assert.deepEqual(answered, [
      { id: ids[0], ok: false },
      { id: ids[1], err: 'Command nope not found' },
      { id: ids[2], ok: 0 },
    ]);
    // A call alone goes in a frame of its own.
    await page.evaluate(() => window.__TALLOWICK_INTERNALS__.invoke('dictate_is_active'));
    assert.equal(frames.sent.at(-1).cmd, 'dictate_is_active');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a native event reaches the pages that listen to it, and one sent to another window does not', async () => {
  const { driver } = session;
  const event = 'deep-link://new-url';
  assert.ok(Number.isInteger(await listenIn(pages.main, event)));
  assert.ok(Number.isInteger(await listenIn(pages.hud, event)));

  // Links the interface itself leaves alone (not "auth"): a sign-in link would make the main page ask the
  // service, which this session has not.
  await driver.emit(event, ['tallowick://open?token=only-hud'], 'dictate-hud');
  await driver.emit(event, ['tallowick://open?token=x']);

  const main = await waitSeen(pages.main, event, 1);
  assert.equal(main.length, 1);
  assert.equal(main[0].event, event);
  assert.ok(Number.isInteger(main[0].id));
  assert.deepEqual(main[0].payload, ['tallowick://open?token=x']);
  const hud = await waitSeen(pages.hud, event, 2);
  assert.deepEqual(
    hud.map((m) => m.payload),
    [['tallowick://open?token=only-hud'], ['tallowick://open?token=x']],
  );
  // Emitted from behind the one to every window on the same connection: were it delivered to main, it would
  // have arrived first.
  assert.equal((await seenIn(pages.main, event)).length, 1);
});

test('the region selector may emit its result to main and do nothing else with events', async () => {
  const event = 'region-selector://result';
  await listenIn(pages.main, event);
  const rect = { x: 1, y: 2, width: 3, height: 4 };
  assert.deepEqual(await invokeIn(pages.region, 'plugin:event|emit', { event, payload: rect }), { ok: null });
  const got = await waitSeen(pages.main, event, 1);
  assert.deepEqual(
    got.map((m) => [m.event, m.payload]),
    [[event, rect]],
  );

  const stray = { x: 9, y: 9, width: 9, height: 9 };
  const refused = [
    ['plugin:event|listen', { event, target: { kind: 'Any' }, handler: 1 }],
    ['plugin:event|emit_to', { target: { kind: 'WebviewWindow', label: 'main' }, event, payload: stray }],
  ];
  for (const [cmd, args] of refused)
    assert.deepEqual(await invokeIn(pages.region, cmd, args), { err: `Command ${cmd} not allowed by ACL` }, cmd);
  // Its own commands are not subject to the grant.
  assert.deepEqual(await invokeIn(pages.region, 'dictate_is_active'), { ok: false });
  // A refused emit_to runs nothing: the next emit is the next thing main receives.
  const last = { x: 0, y: 0, width: 1, height: 1 };
  await invokeIn(pages.region, 'plugin:event|emit', { event, payload: last });
  assert.deepEqual(
    (await waitSeen(pages.main, event, 2)).map((m) => m.payload),
    [rect, last],
  );
});

test('hiding and showing the window reaches its page', async () => {
  const { driver } = session;
  const page = pages.main;
  await listenIn(page, 'window://hidden');
  await listenIn(page, 'window://shown');
  const state = () => page.evaluate(() => document.documentElement.dataset.twWindow);

  await driver.windowAction('main', 'hide');
  await page.waitForFunction(() => document.documentElement.dataset.twWindow === 'hidden');
  const hidden = await waitSeen(page, 'window://hidden', 1);
  assert.deepEqual(
    hidden.map((m) => [m.event, m.payload]),
    [['window://hidden', null]],
  );
  assert.deepEqual(await seenIn(page, 'window://shown'), []);

  await driver.windowAction('main', 'show');
  await page.waitForFunction(() => document.documentElement.dataset.twWindow === 'shown');
  assert.equal(await state(), 'shown');
  assert.equal((await waitSeen(page, 'window://shown', 1)).length, 1);
  assert.equal((await seenIn(page, 'window://hidden')).length, 1);
  // The other windows' pages were told nothing.
  assert.equal(await pages.hud.evaluate(() => document.documentElement.dataset.twWindow), undefined);

  for (const p of Object.values(pages)) {
    assert.deepEqual(pageConsoleErrors(p), []);
    assert.deepEqual(p.record.pageErrors, []);
  }
});

test('closing a window tells its page and ends its bridge', async () => {
  const { driver, context } = session;
  const page = pages.region;
  const address = await driver.address('region-selector');
  await driver.windowAction('region-selector', 'close');
  await page.waitForFunction(() => document.documentElement.dataset.twWindow === 'destroyed');
  assert.deepEqual(await invokeIn(page, 'dictate_is_active'), {
    err: 'the connection to the application was closed',
  });
  // The closed window's token opens nothing any more.
  const again = await context.request.get(address);
  assert.equal(again.status(), 403);
});

test(
  'after a reload, listeners of the previous document do not reach the new one',
  async () => {
    const page = pages.hud;
    await listenIn(page, 'deep-link://new-url');
    await page.reload();
    await page.waitForSelector('[data-view]');
    await listenIn(page, 'window://shown');
    await session.driver.emit('deep-link://new-url', ['stale']);
    await session.driver.emit('window://shown', null);
    const got = await page.waitForFunction(
      () => {
        const seen = window.__twSeen['window://shown'];
        return seen.some((m) => m.event === 'window://shown') && seen;
      },
      undefined,
      { timeout: 10_000 },
    );
    assert.deepEqual(
      (await got.jsonValue()).map((m) => m.event),
      ['window://shown'],
    );
  },
);
