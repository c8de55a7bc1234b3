// The interface by keyboard alone, through the program, the simulated desktop, the cloud stand-in and Chromium:
// home -> a recording's detail (rename, a comment with a mention picked by the arrows, an action item) -> back;
// the menus and the filter tabs; every page's main action (a voice recording, a screenshot, an upload, the
// notetaker, the pairing, the assistant). Each focus on the way shows its ring, whole, in the page's screenshot;
// the list's entries are named in words in Chromium's accessibility tree. Screenshots go to $TW_E2E_ARTIFACTS.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { eventually, pngPixels, repoRoot, startCloudSession } from './harness.mjs';
import { ago, ANN_TOKEN, designReview, TEAM } from './team.mjs';

const WAIT = { timeout: 30_000 };
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');
mkdirSync(artifactsDir, { recursive: true });

const RECORDINGS = [
  designReview({
    transcript: { fullText: 'Ann: Let us look at the upload page.' },
    summary: { sections: { tldr: 'The upload page ships on Friday.' } },
    actionItems: [{ id: 'ai-1', text: 'Fix the progress bar', isCompleted: false }],
    comments: [],
  }),
  { id: 'rec-2', title: 'Whiteboard', type: 'screenshot', mediaType: 'image', status: 'ready', durationSeconds: 0, createdAt: ago(60 * 24 * 2) },
];

const worldDir = mkdtempSync(join(tmpdir(), 'tw-e2e-keyboard-'));
const worldFile = join(worldDir, 'world.json');
writeFileSync(
  worldFile,
  JSON.stringify({
    monitors: [{ name: '\\\\.\\DISPLAY1', x: 0, y: 0, width: 1920, height: 1080, scale: 1.0, primary: true }],
    microphone: { source: { tone_hz: 300, amplitude: 0.5 } },
  }),
);

let session;
let page;

before(async () => {
  session = await startCloudSession({ worldFile, cloud: { users: TEAM, recordings: RECORDINGS, update: null } });
  session.cloud.setUploadOrigin(session.cloud.origin);
  session.cloud.relay.addCode('424242', 'VS Code (keyboard)');
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  page = await session.openMain();
  await page.setViewportSize({ width: 480, height: 760 });
  await session.signIn(ANN_TOKEN);
  await page.locator('li[data-recording="rec-1"]').waitFor(WAIT);
});

after(async () => {
  await session?.close();
  rmSync(worldDir, { recursive: true, force: true });
});

// What has the focus, as assistive technology reads it: its role and its accessible name.
async function focused() {
  for (;;) {
    const here = page.locator('*:focus');
    if ((await here.count()) === 0) return { role: 'none', name: '' };
    let line;
    try {
      line = (await here.ariaSnapshot({ timeout: 2000 })).split('\n')[0];
    } catch {
      continue; // the focus moved on between the two reads (a view replaced by the next): read it again
    }
    const m = /^- ([\w-]+)(?: "((?:[^"\\]|\\.)*)")?/.exec(line);
    return m ? { role: m[1], name: (m[2] ?? '').replace(/\\(.)/g, '$1') } : { role: line, name: '' };
  }
}

// Presses Tab (Shift+Tab with `back`) until the focus is on what `want` ({ role?, name: text or pattern }) names.
async function tabTo(want, { back = false, max = 60 } = {}) {
  const matches = (f) =>
    (!want.role || f.role === want.role) && (want.name instanceof RegExp ? want.name.test(f.name) : f.name === want.name);
  let now;
  for (let i = 0; i <= max; i++) {
    now = await focused();
    if (matches(now)) return now;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`${JSON.stringify(String(want.name))} not reached in ${max} presses; the focus is on ${JSON.stringify(now)}`);
}

const parseColour = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);

// Fails unless the focus ring of what has the focus is drawn all round it in a screenshot: the outline's colour
// along the middle half of each of its four sides (a ring cut by a scrolling box or a neighbour misses a side).
async function assertRing(what) {
  const ring = await page.evaluate(async () => {
    // The colours' transitions (a button's hover and focus) settle first.
    await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {})));
    const el = document.activeElement;
    const holder = el.closest('[data-focus-frame]') ?? el;
    const s = getComputedStyle(holder);
    const r = holder.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, radius: parseFloat(s.borderTopLeftRadius) || 0, style: s.outlineStyle, line: parseFloat(s.outlineWidth), offset: parseFloat(s.outlineOffset), colour: s.outlineColor };
  });
  assert.notEqual(ring.style, 'none', `${what}: an outline`);
  assert.ok(ring.line >= 2, `${what}: an outline of 2 px or more (${ring.line})`);
  const png = await page.screenshot();
  const shot = pngPixels(png);
  const colour = parseColour(ring.colour);
  const out = ring.offset + ring.line / 2;
  const near = ([x, y]) => {
    for (const [dx, dy] of [[0, 0], [-1, 0], [1, 0], [0, -1], [0, 1]]) {
      const p = shot.at(Math.round(x + dx), Math.round(y + dy));
      if (p.reduce((sum, v, i) => sum + Math.abs(v - colour[i]), 0) < 90) return true;
    }
    return false;
  };
  // The line's middle: the box grown by the offset and half the line, its corners rounded as the box's are.
  const [left, top, right, bottom] = [ring.x - out, ring.y - out, ring.x + ring.width + out - 1, ring.y + ring.height + out - 1];
  const r = Math.min(ring.radius + out, (right - left) / 2, (bottom - top) / 2);
  // How far in from a side the rounded line is at `at` along it (of a side from `from` to `to`).
  const inset = (at, from, to) => {
    const d = Math.max(0, from + r - at, at - (to - r));
    return r - Math.sqrt(Math.max(0, r * r - d * d));
  };
  const along = (n, f) => Array.from({ length: n }, (_, i) => f(0.25 + (0.5 * i) / (n - 1)));
  const share = (points) => points.filter(near).length / points.length;
  const xs = (t) => left + t * (right - left);
  const ys = (t) => top + t * (bottom - top);
  const sides = {
    top: share(along(12, (t) => [xs(t), top + inset(xs(t), left, right)])),
    bottom: share(along(12, (t) => [xs(t), bottom - inset(xs(t), left, right)])),
    left: share(along(6, (t) => [left + inset(ys(t), top, bottom), ys(t)])),
    right: share(along(6, (t) => [right - inset(ys(t), top, bottom), ys(t)])),
  };
  const missing = Object.entries(sides).filter(([, share]) => share < 0.8);
  if (missing.length) {
    const file = join(artifactsDir, `keyboard-ring-missing-${what.replace(/\W+/g, '-')}.png`);
    writeFileSync(file, png);
    assert.fail(`${what}: the ring's sides drawn ${JSON.stringify(sides)} around ${JSON.stringify(ring)}; see ${file}`);
  }
}

async function shot(name) {
  await page.screenshot({ path: join(artifactsDir, `keyboard-${name}.png`) });
}

// Each test starts on the home page, whatever the one before left.
beforeEach(async () => {
  if (await page.locator('[data-page=home]').count()) return;
  await page.keyboard.press('Escape');
  await backHome();
});

// Back to the home page by its Back button, reached from the end of the page.
async function backHome() {
  if (await page.locator('[data-page=home]').count()) return;
  await tabTo({ name: 'Back' }, { back: true });
  await page.keyboard.press('Enter');
  await page.locator('[data-page=home]').waitFor(WAIT);
}

test("the list's entries are named in words in the accessibility tree", async () => {
  const cdp = await session.context.newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const items = nodes.filter((n) => n.role?.value === 'listitem' && n.name?.value).map((n) => n.name.value);
  // The recordings, then the upcoming meetings (whose times move with the clock).
  assert.deepEqual(items.slice(0, 2), ['Design review, Meeting, 30 minutes 34 seconds, 5 hours ago', 'Whiteboard, Screenshot, 2 days ago']);
  assert.ok(items.slice(2).every((name) => /^(Design review|Weekly planning), .+, 3 attendees, /.test(name)), JSON.stringify(items));
  assert.deepEqual(items.filter((name) => /[a-z][A-Z]|\S·|·\S/.test(name)), [], 'words run together');
});

test('home -> detail -> rename, a comment with a mention, an action item -> back, by keyboard alone', async () => {
  await tabTo({ name: /^Design review, / });
  await assertRing('the entry');
  // Its actions come with the focus: Link copies the share link.
  await page.keyboard.press('Tab');
  assert.deepEqual(await focused(), { role: 'button', name: 'Link' });
  await assertRing('the entry\'s Link');
  await shot('entry-actions');
  await page.keyboard.press('Enter');
  await page.locator('li[data-recording="rec-1"]').getByText('Copied!').waitFor(WAIT);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  const detail = page.locator('[data-page="recording-detail"]');
  await detail.getByText('The upload page ships on Friday.').waitFor(WAIT);

  // Rename: the title is a button; Enter edits it, Enter keeps the new one, and the focus comes back to it.
  await tabTo({ name: 'Design review' });
  await assertRing('the title');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.type('Design review, final');
  await page.keyboard.press('Enter');
  await eventually(() => session.cloud.requestsTo('recordings/{id}', 'PATCH').at(-1)?.body?.title, { what: 'the rename', done: (t) => t === 'Design review, final' });
  await detail.locator('h1', { hasText: 'Design review, final' }).waitFor(WAIT);
  assert.deepEqual(await focused(), { role: 'button', name: 'Design review, final' });

  // The action item's box by Space.
  await tabTo({ name: /Fix the progress bar/ });
  await assertRing('the action item');
  await page.keyboard.press('Space');
  await eventually(() => session.cloud.requestsTo('recordings/{id}/action-items/{itemId}', 'PATCH').length, { what: 'the toggle', done: (n) => n === 1 });

  // The comment: Down marks the second suggestion, Enter takes it; Tab takes the marked one (it does not skip
  // to Post); Esc closes the list and keeps the text.
  await tabTo({ role: 'textbox', name: 'Comment' });
  await assertRing('the comment field');
  await page.keyboard.type('Thanks @sa');
  await page.getByRole('option', { name: 'Sam Lee' }).waitFor(WAIT);
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.getByRole('option', { selected: true }).innerText(), 'Sasha Park');
  await shot('mention-marked');
  await page.keyboard.press('Enter');
  await page.keyboard.type('and @sam');
  await page.keyboard.press('Tab');
  await page.keyboard.type('for the notes @');
  await page.getByRole('option').first().waitFor(WAIT);
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('option').count(), 0, 'Esc closes the suggestions');
  await page.keyboard.press('Backspace');
  const field = page.getByRole('textbox', { name: 'Comment' });
  assert.equal(await field.inputValue(), 'Thanks @Sasha Park and @Sam Lee for the notes ');
  assert.deepEqual(await focused(), { role: 'textbox', name: 'Comment' });
  await page.keyboard.press('Tab');
  assert.deepEqual(await focused(), { role: 'button', name: 'Post' });
  await assertRing('Post');
  await page.keyboard.press('Enter');
  await detail.getByText('Comments (1)').waitFor(WAIT);
  const [posted] = session.cloud.requestsTo('recordings/{id}/comments', 'POST');
  assert.deepEqual(posted.body.mentions.map((m) => m.userId), ['u-sasha', 'u-sam']);

  await backHome();
  await shot('home-back');
});

test('the More menu takes the focus, moves by the arrows and closes on Esc back to its button', async () => {
  await tabTo({ name: 'More' });
  await assertRing('More');
  await page.keyboard.press('Enter');
  await page.getByRole('menu').waitFor(WAIT);
  const first = await focused();
  assert.equal(first.role, 'menuitem');
  await page.keyboard.press('ArrowDown');
  const second = await focused();
  assert.equal(second.role, 'menuitem');
  assert.notEqual(second.name, first.name);
  await assertRing('a menu item');
  await shot('menu');
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('menu').count(), 0);
  assert.deepEqual(await focused(), { role: 'button', name: 'More' });
});

test('the filter tabs are one stop: the arrows move, Enter chooses; their ring is whole', async () => {
  await tabTo({ role: 'tab', name: 'All' });
  await assertRing('the filter tab');
  // The arrows move between the tabs, Enter chooses (each choice reads the list again).
  await page.keyboard.press('ArrowRight');
  const next = await focused();
  assert.equal(next.role, 'tab');
  assert.notEqual(next.name, 'All');
  await page.keyboard.press('Enter');
  await eventually(() => page.getByRole('tab', { selected: true }).innerText(), { what: 'the tab chosen', done: (t) => t === next.name });
  await assertRing('the next filter tab');
  await shot('filters');
  await page.keyboard.press('Home');
  assert.equal((await focused()).name, 'All');
  await page.keyboard.press('Enter');
  await eventually(() => page.getByRole('tab', { selected: true }).innerText(), { what: 'All chosen again', done: (t) => t === 'All' });
});

test('a voice recording by keyboard: started, stopped, uploaded, done', async () => {
  await tabTo({ name: 'Record' });
  await page.keyboard.press('Enter');
  await tabTo({ name: /Voice Recording/ });
  await assertRing('the chooser entry');
  await page.keyboard.press('Enter');
  await tabTo({ name: 'Start recording' });
  await page.keyboard.press('Enter');
  await page.locator('[data-elapsed]', { hasText: '0:01' }).waitFor(WAIT);
  // The stop button takes the focus from the start button it replaces.
  assert.equal((await focused()).name, 'Stop recording');
  await assertRing('Stop recording');
  await shot('recording');
  await page.keyboard.press('Enter');
  await page.getByText('Recording uploaded!').waitFor(WAIT);
  assert.equal((await focused()).name, 'Done');
  await page.keyboard.press('Enter');
  await page.locator('[data-page=home]').waitFor(WAIT);
});

test('a full-screen screenshot by keyboard', async () => {
  await tabTo({ name: 'Screen' });
  await page.keyboard.press('Enter');
  await tabTo({ name: /Screenshot/ });
  await page.keyboard.press('Enter');
  session.cloud.setUploadOrigin(session.cloud.storageOrigin);
  try {
    await tabTo({ name: /Full Screen/ });
    await assertRing('Full Screen');
    await page.keyboard.press('Enter');
    await page.getByText('Screenshot saved!').waitFor(WAIT);
  } finally {
    session.cloud.setUploadOrigin(session.cloud.origin);
  }
  assert.equal((await focused()).name, 'Done');
  await page.keyboard.press('Enter');
  await backHome();
});

test('an upload by keyboard: the zone opens the file chooser, Upload sends the file', async () => {
  await tabTo({ name: 'Upload' });
  await page.keyboard.press('Enter');
  await page.getByText('Drag & drop your files').waitFor(WAIT);
  await tabTo({ name: /Drag & drop your files/ });
  await assertRing('the upload zone');
  // A screenshot before hid the window and showed it again: the browser shows a file chooser for its front page only.
  await page.bringToFront();
  const chooser = page.waitForEvent('filechooser');
  await page.keyboard.press('Enter');
  await (await chooser).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('the notes') });
  session.cloud.setUploadOrigin(session.cloud.storageOrigin);
  try {
    await tabTo({ role: 'button', name: 'Upload' });
    await page.keyboard.press('Enter');
    await page.getByText('Uploaded!').waitFor(WAIT);
  } finally {
    session.cloud.setUploadOrigin(session.cloud.origin);
  }
  await page.locator('[data-page=home]').waitFor(WAIT);
});

// Opens a page of the More menu by the keyboard: the menu, its item by the arrows, Enter.
async function fromMore(label) {
  await tabTo({ name: 'More' });
  await page.keyboard.press('Enter');
  await page.getByRole('menu').waitFor(WAIT);
  for (let i = 0; i < 20 && (await focused()).name !== label; i++) await page.keyboard.press('ArrowDown');
  assert.equal((await focused()).name, label);
  await page.keyboard.press('Enter');
}

test('the notetaker by keyboard: a pasted link sent', async () => {
  await fromMore('Send Notetaker');
  await tabTo({ name: 'Paste a meeting URL' });
  await page.keyboard.type('https://meet.google.com/abc-defg-hij');
  await tabTo({ name: 'Send Notetaker' });
  await assertRing('Send Notetaker');
  await page.keyboard.press('Enter');
  await eventually(() => session.cloud.requestsTo('bot/join', 'POST').length, { what: 'the bot sent', done: (n) => n === 1 });
  await backHome();
});

test('the pairing by keyboard: the code, then Enter', async () => {
  await fromMore('Corvane');
  await tabTo({ name: 'Pairing code' });
  await assertRing('the pairing code');
  await page.keyboard.type('424242');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('[data-page="corvane"]')?.dataset.state !== 'idle', null, WAIT);
  await page.getByText('VS Code (keyboard)').waitFor(WAIT);
  await shot('paired');
  await backHome();
});

test('the assistant by keyboard: a task typed and run', async () => {
  await fromMore('AI Assistant');
  await tabTo({ name: 'Task' });
  await page.keyboard.type('Say hello');
  await tabTo({ name: 'Run' });
  await assertRing('Run');
  await page.keyboard.press('Enter');
  await eventually(() => session.cloud.requestsTo('agent/step', 'POST').length, { what: 'the task sent', done: (n) => n >= 1 });
  await shot('assistant');
  await backHome();
});
