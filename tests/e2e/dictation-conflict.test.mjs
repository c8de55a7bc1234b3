// The dictation hotkey held by another program, through the program, the pages and Chromium: the program's
// registration at start-up fails before any page listens, and a main page that starts afterwards still shows
// the conflict row (it asks the program on start instead of having missed the event). Screenshots in
// $TW_E2E_ARTIFACTS (default build/e2e-artifacts/).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pageConsoleErrors, repoRoot, startCloudSession, waitForStderr } from './harness.mjs';

const TOKEN = 'tok-dictation-conflict';
const WAIT = { timeout: 30_000 };
const MODEL = join(repoRoot, 'build', 'test-models', 'ggml-synthetic.bin');
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');

const dir = mkdtempSync(join(tmpdir(), 'tw-e2e-dictation-conflict-'));
let session;

before(async () => {
  mkdirSync(join(dir, 'resources'));
  symlinkSync(MODEL, join(dir, 'resources', 'ggml-base.en.bin'));
  const world = {
    windows: [{ title: 'Notes - Editor', process: 'notepad.exe', pid: 4242, focused: true }],
    hotkeys_taken: ['Ctrl+Shift+Space'],
  };
  writeFileSync(join(dir, 'world.json'), JSON.stringify(world));
  session = await startCloudSession({
    worldFile: join(dir, 'world.json'),
    cloud: { users: [{ id: 'u1', email: 'ann@example.test', name: 'Ann', token: TOKEN }] },
    env: { TALLOWICK_RESOURCE_DIR: dir },
  });
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
});

after(async () => {
  await session?.close();
  rmSync(dir, { recursive: true, force: true });
});

test('a main page that starts after the hotkey conflict shows the conflict row', async () => {
  // The conflict happened before any page was there to hear of it.
  await waitForStderr(session.driver, '[dictate] failed to register global hotkey: HotKey already registered: Ctrl+Shift+Space');
  assert.deepEqual((await session.driver.send({ cmd: 'dictate_desktop' })).ok, {
    hotkey_conflict: 'HotKey already registered: Ctrl+Shift+Space',
    system_voice_typing: true,
  });

  const main = await session.openMain();
  await session.signIn(TOKEN);
  const banner = (what) => main.locator(`[data-dictation="${what}"]`);
  await banner('title').filter({ hasText: 'Hotkey conflict' }).waitFor(WAIT);
  await banner('subtitle').filter({ hasText: 'Ctrl+Shift+Space is taken by another app' }).waitFor(WAIT);
  // A reload is a new start of the page: it asks again.
  await main.reload();
  await banner('title').filter({ hasText: 'Hotkey conflict' }).waitFor(WAIT);

  mkdirSync(artifactsDir, { recursive: true });
  for (const colorScheme of ['light', 'dark']) {
    await main.emulateMedia({ colorScheme });
    const path = join(artifactsDir, `dictation-conflict-${colorScheme}.png`);
    await main.screenshot({ path });
    console.log(`screenshot: ${path}`);
  }
  assert.deepEqual(pageConsoleErrors(main), []);
});
