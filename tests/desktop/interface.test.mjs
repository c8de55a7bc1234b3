// The interface in the program's own WebKitGTK windows on this desktop (run under tests/desktop/session), against
// the cloud stand-in with its demo account, signed in by the link a later launch hands over, as assistive
// technology (the accessibility bus) and the screen show it: the set-up, the home list's entries named in words,
// the keyboard's way into the list, the pairing voice heard by the program's own speech model, the texts of every
// page (none naming another system's machine, dialogs or keys), and a screenshot of every page at 480 x 760 and
// 1024 x 700 for the interface's screenshot set ($TW_SHOTS, build/shots/webkitgtk by default). TW_THEME=dark runs
// the pages in GTK's dark theme, and then only their screenshots are taken.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { PAINT_MS, WAIT_MS, accessible, artifacts, pixels, repoRoot, screenshot, signedIn, until, windowsNamed, x } from './desktop.mjs';

const run = promisify(execFile);
const dark = process.env.TW_THEME === 'dark';
const scheme = dark ? 'dark' : 'light';
const shots = process.env.TW_SHOTS ?? join(repoRoot, 'build', 'shots', 'webkitgtk');
const MAIN = 'Tallowick AI';
const CODE = '424242';
// What no text on this desktop says: another system's machine, its settings, its keys or its language packs.
const FOREIGN = /\bMac\b|macOS|System Settings|System Preferences|⌘|\bCmd\b|Option key|Finder|language pack|two permissions/i;

const scratch = mkdtempSync(join(tmpdir(), 'tw-interface-'));
let session;
let cloud;
let proxy;
let program;
let main;

before(async () => {
  session = await signedIn({ env: dark ? { GTK_THEME: 'Adwaita:dark' } : {}, relayCode: { code: CODE, name: 'VS Code (desktop)' } });
  ({ cloud, proxy, program, main } = session);
});

after(async () => {
  if (program) writeFileSync(join(artifacts, `interface-program-${scheme}.log`), program.stderr);
  await session?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

// The objects of a window (the main window by default) as the accessibility bus has them.
const objects = (frame = MAIN) => accessible(program.child.pid, { frame });
// An object's texts: its name, its description and the lines of its own text.
const words = (o) =>
  [o.name, o.description, ...(typeof o.text === 'string' ? o.text.split('\n') : [])].filter((v) => typeof v === 'string' && v.trim()).map((v) => v.trim());
const says = (nodes, what) => nodes.some((o) => words(o).some((w) => (what instanceof RegExp ? what.test(w) : w === what)));

// Waits until the window shows an object whose name or text is `what` (a text or a pattern); answers its objects.
function shows(description, what, frame = MAIN, ms = PAINT_MS) {
  return until(description, () => objects(frame), (nodes) => says(nodes, what), ms);
}

// Presses what is named `name` (a text, or a pattern for the first visible object it matches), as assistive
// technology does.
async function press(name, role = 'push button', frame = MAIN) {
  await until(
    `"${name}" pressed`,
    async () => {
      let exact = name;
      if (name instanceof RegExp) {
        const found = (await objects(frame)).find((o) => o.role === role && o.states.includes('visible') && name.test(o.name));
        if (!found) return null;
        exact = found.name;
      }
      return accessible(program.child.pid, { frame, press: exact, role, text: false });
    },
    (answer) => answer?.[0]?.done === true,
    WAIT_MS,
  );
}

async function keys(...names) {
  await x('xdotool', 'windowactivate', '--sync', main);
  for (const name of names) await x('xdotool', 'key', '--clearmodifiers', name);
}

// What has the keyboard focus in the main window's page: the innermost of the objects that say they have it (the
// page and its scroll pane say so too).
async function focusedObject() {
  return (await objects()).filter((o) => o.states.includes('focused')).at(-1);
}

// The main window's page at a size: the window resized and its page laid out again.
async function sized(width, height) {
  await x('xdotool', 'windowsize', '--sync', main, String(width), String(height));
  await until(`the page at ${width} x ${height}`, objects, (nodes) => {
    const page = nodes.find((o) => o.role === 'document web');
    return page?.box && page.box[2] === width && page.box[3] === height;
  });
}

// A screenshot of the main window once its page is drawn: the web view paints a moment after its page changed
// (and after the accessibility bus has the change), so a shot counts once it is the same as the one before it but
// for a few pixels (a caret's blink) and it shows more than its background. Each call takes one shot and compares
// it with the last of `state`; null until they agree.
async function settledShot(name, state) {
  const file = await screenshot(name, main);
  const second = await pixels(file);
  const first = state.last;
  state.last = second;
  if (!first || first.width !== second.width || first.height !== second.height) return null;
  const background = second.at(1, second.height - 2);
  let changed = 0;
  let ink = 0;
  for (let py = 0; py < second.height; py++)
    for (let px = 0; px < second.width; px++) {
      const [p, q] = [second.at(px, py), first.at(px, py)];
      if (p.some((v, i) => v !== q[i])) changed++;
      if (p.some((v, i) => Math.abs(v - background[i]) > 40)) ink++;
    }
  const area = second.width * second.height;
  return changed < area * 0.0005 && ink > area * 0.001 ? file : null;
}

const SIZES = [
  [480, 760],
  [1024, 700],
];

// A screenshot of the main window at both sizes, into the screenshot set; the window is left at the first.
async function shoot(name) {
  mkdirSync(shots, { recursive: true });
  for (const [width, height] of SIZES) {
    await sized(width, height);
    const state = {};
    const shot = `interface-${name}-${scheme}-${width}x${height}`;
    const file = await until(`the page "${name}" drawn at ${width} x ${height}`, () => settledShot(shot, state), Boolean, PAINT_MS);
    copyFileSync(file, join(shots, `${name}-${scheme}-${width}x${height}.png`));
  }
  await sized(...SIZES[0]);
}

// Back to the home page from wherever a test before left the main window.
async function home() {
  for (let i = 0; i < 3 && !says(await objects(), /^Team stand-up, /); i++) {
    await keys('Escape');
    const back = (await objects()).find((o) => o.role === 'push button' && o.name === 'Back' && !o.states.includes('disabled'));
    if (back) await press('Back');
  }
  await shows('the home page', /^Team stand-up, /);
}

// Fails on a text of the window that names another system.
async function assertWordsOfThisDesktop(where, frame = MAIN) {
  const foreign = (await objects(frame)).flatMap(words).filter((w) => FOREIGN.test(w));
  assert.deepEqual(foreign, [], `${where}: texts that name another system`);
}

test('the set-up asks for one microphone check in the words of this desktop', async () => {
  await shows('the set-up', 'One quick check to get set up');
  await assertWordsOfThisDesktop('the set-up');
  await shoot('setup');
  await press('Get started');
  await shows('the microphone step', /microphone/i);
  await assertWordsOfThisDesktop('the set-up\'s microphone step');
  await shoot('setup-microphone');
  await press('Skip');
  await shows('the home page', /^Team stand-up, /);
});

// The demo account's pages, from the home page and back: how each is opened and a text that shows it drawn.
const PAGES = [
  { name: 'home', open: async () => {}, shows: /^Team stand-up, / },
  { name: 'menu', open: () => press('More'), shows: 'Let AI see and use this computer', close: () => keys('Escape') },
  { name: 'detail', open: () => press(/^Team stand-up, /), shows: 'Upload page done; release on Friday.', close: () => press('Back') },
  { name: 'record', open: () => press('Record'), shows: /anything playing on this computer/, close: () => press('Back') },
  {
    name: 'recorder',
    open: async () => {
      await press('Record');
      await press(/^Voice Recording/);
    },
    shows: 'Start recording',
    close: () => press('Back'),
  },
  {
    name: 'screenshot',
    open: async () => {
      await press('Screen');
      await press(/^Screenshot/);
    },
    shows: 'Capture mode:',
    close: () => press('Back'),
  },
  { name: 'upload', open: () => press('Upload'), shows: 'Audio, video, images, and documents', close: () => press('Back') },
  {
    name: 'notetaker',
    open: async () => {
      await press('More');
      await press('Send Notetaker', 'menu item');
    },
    shows: 'Paste a meeting URL',
    close: () => press('Back'),
  },
  {
    name: 'corvane',
    open: async () => {
      await press('More');
      await press('Corvane', 'menu item');
    },
    shows: 'On-device recognition',
    close: () => press('Back'),
  },
  {
    name: 'assistant',
    open: async () => {
      await press('More');
      await press('AI Assistant', 'menu item');
    },
    shows: 'Describe a task — it uses this computer to do it',
    close: () => press('Back'),
  },
];

test('every page, drawn at both sizes, in the words of this desktop', async () => {
  await home();
  for (const page of PAGES) {
    await page.open();
    await shows(`the page "${page.name}"`, page.shows);
    await assertWordsOfThisDesktop(`the page "${page.name}"`);
    await shoot(page.name);
    if (page.close) await page.close();
    await shows(`the home page after "${page.name}"`, /^Team stand-up, /);
  }
});

test('the region selector says what to do in its own window', { skip: dark }, async () => {
  await home();
  await press('Screen');
  await press(/^Screenshot/);
  await press(/^Select Region/);
  await shows('the selector', 'Click and drag to select a region', 'Select region');
  await assertWordsOfThisDesktop('the region selector', 'Select region');
  await screenshot(`interface-region-selector-${scheme}`);
  const [selector] = await windowsNamed('^Select region$');
  await x('xdotool', 'windowactivate', '--sync', selector);
  await x('xdotool', 'key', 'Escape');
  await until('the selector closed', () => windowsNamed('^Select region$'), (w) => w.length === 0);
  await press('Back');
  await shows('the home page', /^Team stand-up, /);
});

test("the list's entries are named in words, and the keyboard opens one", { skip: dark }, async () => {
  await home();
  const nodes = await objects();
  // The recordings' entries: the list items whose button has their name.
  const entries = nodes.filter((o) => o.role === 'list item' && nodes.some((b) => b.role === 'push button' && b.name === o.name)).map((o) => o.name);
  assert.ok(entries.length >= 3, JSON.stringify(entries));
  for (const name of entries) assert.match(name, /^[^·]+, (Meeting|Memo|Recording|Screenshot)(, [^,·]+)*$/, `an entry named in words: ${name}`);
  assert.ok(entries.includes('Team stand-up, Meeting, 15 minutes 12 seconds, 1 hour ago'), JSON.stringify(entries));

  // Tab reaches the first entry; its actions come with the focus; Enter opens it.
  const path = [];
  for (let i = 0; i < 40 && !/^push button Team stand-up, /.test(path.at(-1) ?? ''); i++) {
    await keys('Tab');
    const now = await focusedObject();
    path.push(now ? `${now.role} ${now.name}` : 'nothing');
  }
  assert.match(path.at(-1) ?? '', /^push button Team stand-up, /, `the focus went: ${path.join(' | ')}`);
  await keys('Tab');
  assert.equal((await focusedObject())?.name, 'Link');
  await keys('shift+Tab', 'Return');
  await shows('the detail opened by Enter', 'Upload page done; release on Friday.');
  await press('Back');
  await shows('the home page', /^Team stand-up, /);
});

test('the pairing voice: heard by the program\'s own speech model, its words reach the relay', { skip: dark }, async () => {
  await home();
  await press('More');
  await press('Corvane', 'menu item');
  await shows('the local recogniser', 'On-device recognition');
  await until('the code field focused', () => accessible(program.child.pid, { frame: MAIN, focus: 'Pairing code', text: false }), (a) => a?.[0]?.done === true);
  await x('xdotool', 'windowactivate', '--sync', main);
  await x('xdotool', 'type', '--delay', '50', CODE);
  await x('xdotool', 'key', 'Return');
  await shows('the pairing', 'Paired to VS Code (desktop)');
  await press('Start');
  // The page says what it hears, and sends what the model makes of it (the synthetic model hears "hello world" in
  // any speech).
  const speech = join(scratch, 'speech.wav');
  await run('espeak-ng', ['-w', speech, 'hello world, this is the pairing voice']);
  await until(
    'a transcript at the relay',
    async () => {
      await run('paplay', ['--device=mic_feed', speech]);
      return cloud.relay.sent('transcript').map((m) => m.payload);
    },
    (sent) => sent.some((p) => p.is_final && /hello world/i.test(p.text)),
    PAINT_MS,
  );
  await shows('the transcript on the page', /hello world/i);
  await screenshot(`interface-pairing-voice-${scheme}`, main);
  await press('Pause');
  await press('Back');
  await shows('the home page', /^Team stand-up, /);
});

// Last: the service goes away (its proxy stops), for good in this run.
test('with the service gone, a post says so where it was made and keeps its text; the list says what failed, with Retry', { skip: dark }, async () => {
  await home();
  await press(/^Team stand-up, /);
  await shows('the detail', 'Upload page done; release on Friday.');
  await until('the comment field focused', () => accessible(program.child.pid, { frame: MAIN, focus: 'Comment', text: false }), (a) => a?.[0]?.done === true);
  await x('xdotool', 'windowactivate', '--sync', main);
  await x('xdotool', 'type', '--delay', '30', 'Looks right to me');
  await proxy.close();
  await press('Post');
  const failed = await shows('the post refused', /^Couldn't post your comment: /);
  const said = failed.flatMap(words).find((w) => w.startsWith("Couldn't post your comment: "));
  assert.equal(said, "Couldn't post your comment: Tallowick's service could not be reached. Your text is kept.");
  assert.ok(says(failed, 'Looks right to me'), 'the text is kept in the field');
  await screenshot(`interface-post-refused-${scheme}`, main);
  // Back home, the list read again fails: it says so in its own words, with Retry.
  await press('Back');
  await press('Meetings', 'page tab');
  const list = await shows('the list refused', /^Couldn't load your recordings: /);
  const line = list.flatMap(words).find((w) => w.startsWith("Couldn't load your recordings: "));
  assert.equal(line, "Couldn't load your recordings: Tallowick's service could not be reached");
  assert.ok(list.some((o) => o.role === 'push button' && o.name === 'Retry'), 'Retry is offered');
  assert.ok(!list.flatMap(words).some((w) => /Load failed|Failed to fetch/.test(w)), "no web view's own words");
  await screenshot(`interface-list-refused-${scheme}`, main);
});
