// Dictation from the hotkey alone, through the program, the pages and Chromium: the main window's controller
// answers the scenario driver's hotkey presses, the HUD page shows the meter fed by the simulated microphone,
// the text lands in the focused simulated editor (pasted by the standard engine, typed chunk by chunk by the
// cloud engine against a live-dictation stand-in), the clipboard comes back; the HUD's cancel; a missing model
// opens the onboarding. Screenshots of the HUD's views are kept in $TW_E2E_ARTIFACTS (default
// build/e2e-artifacts/).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { eventually, openPage, pageConsoleErrors, repoRoot, startCloudSession } from './harness.mjs';
import { startLiveStandIn } from './dictation-live.mjs';

const TOKEN = 'tok-dictation';
const EDITOR = 'Notes - Editor';
const WAIT = { timeout: 30_000 };
const HOTKEY = { hotkey: { keys: 'Ctrl+Shift+Space', state: 'Pressed' } };
const MODEL = join(repoRoot, 'build', 'test-models', 'ggml-synthetic.bin');
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');

// The stand-in answers the stream with two partials and a final, as audio frames arrive (20 ms each).
const LIVE_SCRIPT = [
  { afterFrames: 5, message: { type: 'partial', text: 'hello wor' } },
  { afterFrames: 15, message: { type: 'partial', text: 'hello world' } },
  { afterFrames: 25, message: { type: 'final', text: 'hello world.' } },
];

const dir = mkdtempSync(join(tmpdir(), 'tw-e2e-dictation-'));
let session;
let live;
let main;
let hud;

const driver = () => session.driver;
const editorText = async () => (await driver().send({ window_text: { title: EDITOR } })).ok;
const clipboard = async () => (await driver().send({ clipboard_text: {} })).ok;
const press = () => driver().control(HOTKEY);
const banner = (what) => main.locator(`[data-dictation="${what}"]`);

// Polls a driver answer until `done` holds; the program's own timers (the clipboard's restore) decide when.
const until = (read, done, what, ms = WAIT.timeout) => eventually(read, { done, what, ms });

async function hudView(view) {
  await hud.locator(`[data-view="dictate-hud"][data-hud-view="${view}"]`).waitFor(WAIT);
}

// The recogniser takes no less than a second of audio.
async function recordedASecond() {
  await hud.locator('[data-hud="clock"]').filter({ hasText: /^0:0[1-9]$/ }).waitFor(WAIT);
}

async function shoot(name, page = hud) {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${page === hud ? 'dictate-hud' : 'dictation-main'}-${name}.png`);
  await page.screenshot({ path });
  console.log(`screenshot: ${path}`);
}

async function chooseEngine(title) {
  await main.getByRole('radio', { name: new RegExp(`^${title}`) }).click();
  await main.getByRole('radio', { name: new RegExp(`^${title} ✓`) }).waitFor(WAIT);
}

before(async () => {
  mkdirSync(join(dir, 'resources'));
  const world = {
    clipboard: 'copied before',
    windows: [{ title: EDITOR, process: 'notepad.exe', pid: 4242, focused: true }],
    microphone: { source: { tone_hz: 440, amplitude: 0.15 } },
  };
  writeFileSync(join(dir, 'world.json'), JSON.stringify(world));
  live = await startLiveStandIn({ script: LIVE_SCRIPT, token: TOKEN });
  session = await startCloudSession({
    worldFile: join(dir, 'world.json'),
    cloud: { users: [{ id: 'u1', email: 'ann@example.test', name: 'Ann', token: TOKEN }] },
    // The live stream goes to the stand-in above and trusts its authority alone.
    env: { TALLOWICK_RESOURCE_DIR: dir, TALLOWICK_API_WS: live.url, SSL_CERT_FILE: live.caFile },
  });
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  main = await session.openMain();
  await session.signIn(TOKEN);
  // The model is not there yet: the banner says so before any press, never "ready".
  await banner('title').filter({ hasText: 'Speech model missing' }).waitFor(WAIT);
  hud = await openPage(session.context, await driver().address('dictate-hud'));
  await hud.setViewportSize({ width: 340, height: 84 });
});

after(async () => {
  await session?.close();
  await live?.close();
  rmSync(dir, { recursive: true, force: true });
});

test('a missing model: the press opens the onboarding, which names this platform\'s keys, says where the model goes and offers it', async () => {
  await press();
  const onboarding = main.locator('[data-gate="onboarding"]');
  await onboarding.waitFor(WAIT);
  await onboarding.getByText('Press Ctrl+Shift+Space to dictate into any app').waitFor(WAIT);
  assert.ok(!(await onboarding.textContent()).includes('⌘'), 'no key of another platform');
  await main.getByRole('button', { name: 'Get started' }).click();
  await main.getByRole('button', { name: 'Open microphone prompt' }).click();
  await main.getByRole('button', { name: 'Run test' }).click();
  await main
    .getByRole('alert')
    .filter({ hasText: 'Speech model is missing. Download it, or put ggml-base.en.bin into resources/ next to Tallowick or into models/ in your data folder.' })
    .waitFor(WAIT);
  await onboarding.getByRole('button', { name: 'Download speech model' }).waitFor(WAIT);
  for (const colorScheme of ['light', 'dark']) {
    await main.emulateMedia({ colorScheme });
    await shoot(`onboarding-${colorScheme}`, main);
  }
  await main.getByRole('button', { name: 'Close' }).click();
  await banner('title').filter({ hasText: 'Speech model missing' }).waitFor(WAIT);
  for (const colorScheme of ['light', 'dark']) {
    await main.emulateMedia({ colorScheme });
    await shoot(`banner-setup-${colorScheme}`, main);
  }
  await main.emulateMedia({ colorScheme: null });
  assert.equal(await editorText(), '');
  // A reload starts the controller afresh (signed in by the stored token): the model is still missing.
  await main.reload();
  await banner('title').filter({ hasText: 'Speech model missing' }).waitFor(WAIT);
});

test('standard: press, the HUD meters the microphone, press again: "hello world" is pasted and the clipboard comes back', async () => {
  assert.ok(existsSync(MODEL), `the synthetic model is built (${MODEL})`);
  symlinkSync(MODEL, join(dir, 'resources', 'ggml-base.en.bin'));

  await press();
  await hudView('recording');
  await hud.waitForFunction(() => Number(document.querySelector('[data-hud="meter"]')?.dataset.lit) > 0, null, WAIT);
  await recordedASecond();
  await banner('title').filter({ hasText: 'Listening…' }).waitFor(WAIT);
  await shoot('recording');
  // A press on the panel outside the button moves the window; the program takes it.
  const meter = await hud.locator('[data-hud="meter"]').boundingBox();
  await hud.mouse.move(meter.x + 5, meter.y + 5);
  await hud.mouse.down();
  await hud.mouse.up();

  await press();
  await until(editorText, (t) => t === 'hello world', 'the pasted text');
  await banner('subtitle').filter({ hasText: 'Last: "hello world"' }).waitFor(WAIT);
  await shoot('banner-ready', main);
  await until(clipboard, (t) => t === 'copied before', 'the clipboard put back');
  assert.deepEqual((await driver().send({ cmd: 'dictate_is_active' })).ok, false);

  // The window is hidden now and its poll stopped; shown without a session, it shows "Transcribing…".
  await driver().windowAction('dictate-hud', 'show');
  await hudView('transcribing');
  await shoot('transcribing');
  await driver().windowAction('dictate-hud', 'hide');
  assert.deepEqual(pageConsoleErrors(hud), []);
});

test('cancel from the HUD ends the session without text; the main window follows and the next press dictates again', async () => {
  const before = await editorText();
  await press();
  await hudView('recording');
  await hud.getByRole('button', { name: 'Cancel dictation' }).click();
  await until(async () => (await driver().send({ cmd: 'dictate_is_active' })).ok, (a) => a === false, 'the cancel');
  // The main window is told of the HUD's cancel: it is idle again, and its next press starts a new dictation.
  await main.locator('[data-dictation="banner"][data-state="idle"]').waitFor(WAIT);
  await press();
  await main.locator('[data-dictation="banner"][data-state="recording"]').waitFor(WAIT);
  assert.ok(!(await main.locator('[data-dictation="banner"]').textContent()).includes('No active dictation session'));
  assert.equal(await editorText(), before);
  const duration = async () => (await driver().send({ cmd: 'dictate_current_duration_ms' })).ok;
  await until(duration, (ms) => ms >= 1_100, 'a second of recording');
  await press();
  await until(editorText, (t) => t === `${before}hello world`, 'the second dictation');
});

test('cloud: partial and final texts are typed as they arrive; the second press stops the stream', async () => {
  await until(clipboard, (t) => t === 'copied before', 'the clipboard put back');
  const before = await editorText();
  await chooseEngine('Cloud');
  await press();
  await banner('title').filter({ hasText: 'Listening (Live)…' }).waitFor(WAIT);
  await until(editorText, (t) => t === `${before}hello world.`, 'the typed text');
  await hudView('live');
  await hud.locator('[data-hud="stream"]').filter({ hasText: 'hello world.' }).waitFor(WAIT);
  await shoot('live');
  await shoot('banner-listening', main);

  const [s] = live.sessions;
  assert.equal(s.auth.token, TOKEN);
  await press();
  await banner('title').filter({ hasText: 'Voxwide ready' }).waitFor(WAIT);
  await live.waitUntil((all) => all[0].closed);
  assert.equal(s.closeRequested, true);
  assert.equal(await editorText(), `${before}hello world.`);
  // Typed, not pasted: the clipboard was never touched.
  assert.equal(await clipboard(), 'copied before');
  assert.deepEqual(pageConsoleErrors(main), []);
  await chooseEngine('Standard');
});
