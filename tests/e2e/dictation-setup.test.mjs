// The dictation banner on a desktop that is not set up yet, through the program, the pages and Chromium: the
// speech model downloaded from the banner off a local HTTPS stand-in of its host (its progress, a cut answer,
// "Retry download" resuming with a range, the model verified and found again after a reload), the banner's rows
// per engine (a failed download does not hide the Cloud engine's error), and the Native engine on a desktop
// without voice typing of its own, which the picker does not offer as if it could. Screenshots in
// $TW_E2E_ARTIFACTS (default build/e2e-artifacts/).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pageConsoleErrors, repoRoot, startCloudSession } from './harness.mjs';
import { startModelHost } from './model-host.mjs';

const TOKEN = 'tok-dictation-setup';
const EDITOR = 'Notes - Editor';
const WAIT = { timeout: 30_000 };
const HOTKEY = { hotkey: { keys: 'Ctrl+Shift+Space', state: 'Pressed' } };
const LIVE_URL = 'ws://127.0.0.1:9/ws/dictate';
const MODEL = readFileSync(join(repoRoot, 'build', 'test-models', 'ggml-synthetic.bin'));
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');

const dir = mkdtempSync(join(tmpdir(), 'tw-e2e-dictation-setup-'));
let session;
let host;
let main;
let errors;

const banner = (what) => main.locator(`[data-dictation="${what}"]`);
const title = (text) => banner('title').filter({ hasText: text }).waitFor(WAIT);

async function shoot(name) {
  mkdirSync(artifactsDir, { recursive: true });
  for (const colorScheme of ['light', 'dark']) {
    await main.emulateMedia({ colorScheme });
    const path = join(artifactsDir, `dictation-setup-${name}-${colorScheme}.png`);
    await main.screenshot({ path });
    console.log(`screenshot: ${path}`);
  }
  await main.emulateMedia({ colorScheme: null });
}

// The files named `name` anywhere under `folder`.
function filesNamed(folder, name) {
  return readdirSync(folder, { recursive: true })
    .map(String)
    .filter((path) => path.split('/').at(-1) === name)
    .map((path) => join(folder, path));
}

before(async () => {
  mkdirSync(join(dir, 'resources'));
  const world = {
    windows: [{ title: EDITOR, process: 'notepad.exe', pid: 4242, focused: true }],
    microphone: { source: { tone_hz: 440, amplitude: 0.15 } },
    system_voice_typing: false,
  };
  writeFileSync(join(dir, 'world.json'), JSON.stringify(world));
  host = await startModelHost({ body: MODEL, cutFirst: true });
  session = await startCloudSession({
    worldFile: join(dir, 'world.json'),
    cloud: { users: [{ id: 'u1', email: 'ann@example.test', name: 'Ann', token: TOKEN }] },
    // The model comes from the stand-in above, whose authority alone the program trusts.
    env: {
      TALLOWICK_RESOURCE_DIR: dir,
      TALLOWICK_SPEECH_MODEL_URL: host.url,
      TALLOWICK_SPEECH_MODEL_SHA256: createHash('sha256').update(MODEL).digest('hex'),
      SSL_CERT_FILE: host.caFile,
      // The Cloud engine's stream fails at once: its address is not a wss:// one.
      TALLOWICK_API_WS: LIVE_URL,
    },
  });
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  main = await session.openMain();
  errors = pageConsoleErrors(main);
  await session.signIn(TOKEN);
  await title('Speech model missing');
});

after(async () => {
  await session?.close();
  await host?.close();
  rmSync(dir, { recursive: true, force: true });
});

test('the speech model downloads from the banner: its progress, a cut answer resumed by "Retry download", then ready', async () => {
  const half = MODEL.length >> 1;
  await banner('model-where').filter({ hasText: 'models/ in your data folder' }).waitFor(WAIT);
  await main.getByRole('button', { name: 'Download speech model' }).click();

  // The host holds its answer after the first half: the bar shows about half of the file.
  await host.until(host.halfSent, 'the first half sent');
  await banner('model-progress').waitFor(WAIT);
  await title(/^Downloading speech model… (4\d|50)%$/);
  await shoot('downloading');

  host.cut();
  await title('Speech model download failed');
  await banner('subtitle').filter({ hasText: /^Speech model download failed: / }).waitFor(WAIT);
  await shoot('download-failed');

  // The rows are the engine's: the Cloud engine's error is shown, not the standard engine's failed download.
  await main.getByRole('radio', { name: /^Cloud/ }).click();
  await main.getByRole('radio', { name: /^Cloud ✓/ }).waitFor(WAIT);
  await title('Voxwide ready');
  await session.driver.control(HOTKEY);
  await title('Dictation error');
  await banner('subtitle').filter({ hasText: `unsupported URL (expected wss://): ${LIVE_URL}` }).waitFor(WAIT);
  assert.equal(await main.getByRole('button', { name: 'Retry download' }).count(), 0);
  await shoot('cloud-error-over-failed-download');
  // Back on the standard engine, its failed download is what the banner says again.
  await main.getByRole('radio', { name: /^Standard/ }).click();
  await title('Speech model download failed');

  await main.getByRole('button', { name: 'Retry download' }).click();
  await title('Voxwide ready');
  assert.equal(await banner('banner').getAttribute('data-model'), 'available');
  // The second request resumed where the cut one ended, and the verified file is in the data folder.
  const ranges = host.ranges();
  assert.equal(ranges[0], '');
  assert.match(ranges[1], /^bytes=\d+-$/);
  assert.ok(Number(ranges[1].slice(6, -1)) >= half, `resumed after the half: ${ranges[1]}`);
  const [placed, ...more] = filesNamed(session.driver.dataHome, 'ggml-base.en.bin');
  assert.equal(more.length, 0);
  assert.match(placed, /\/models\/ggml-base\.en\.bin$/);
  assert.equal(statSync(placed).size, MODEL.length);
  assert.deepEqual(filesNamed(session.driver.dataHome, 'ggml-base.en.bin.part'), []);
  await shoot('ready');

  // A new start of the page finds the model where the download put it.
  await main.reload();
  await title('Voxwide ready');
  assert.equal(host.ranges().length, 2, 'nothing downloaded again');
});

test('the Native engine on a desktop without voice typing is not offered as if it could run: its button says why and takes no press', async () => {
  const native = main.getByRole('radio', { name: /^Native/ });
  await native.filter({ hasText: 'Not on this desktop: it has no voice typing of its own' }).waitFor(WAIT);
  assert.equal(await native.isDisabled(), true);
  assert.ok(!(await native.textContent()).includes('uses OS dictation'));
  await native.click({ force: true });
  await main.getByRole('radio', { name: /^Standard ✓/ }).waitFor(WAIT);
  await title('Voxwide ready');
  await shoot('no-voice-typing');
  assert.deepEqual(errors, []);
});
