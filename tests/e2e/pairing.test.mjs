// The pairing relay page through the program, the cloud stand-in's relay and Chromium: the code input, a
// refused and an accepted pairing, a scripted speech stream (the web view's recogniser is replaced by one the
// test drives, the microphone probe by an empty stream) sent as transcripts, the restart after the recogniser
// ends, a pause from the extension, and leaving the page. A screenshot is kept in $TW_E2E_ARTIFACTS.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { repoRoot, startCloudSession } from './harness.mjs';

const WAIT = { timeout: 30_000 };
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');

let session;
let page;
let relay;

// In the page: a speech recogniser the test drives through window.__speech.
function fakeSpeech() {
  const speech = { made: [], starts: 0 };
  window.__speech = speech;
  class FakeRecognition {
    constructor() {
      speech.made.push(this);
    }
    start() {
      speech.starts++;
    }
    stop() {}
    abort() {}
  }
  speech.result = (pieces) => {
    const r = speech.made.at(-1);
    r.onresult({ resultIndex: 0, results: pieces.map(([text, isFinal]) => ({ isFinal, 0: { transcript: text } })) });
  };
  speech.end = () => speech.made.at(-1).onend({});
  window.SpeechRecognition = FakeRecognition;
  navigator.mediaDevices.getUserMedia = async () => new MediaStream();
}

before(async () => {
  session = await startCloudSession({ cloud: { users: [{ id: 'u1', email: 'ann@example.test', token: 'tok-relay' }] } });
  relay = session.cloud.relay;
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  await session.context.addInitScript(fakeSpeech);
  page = await session.openMain();
  await session.signIn('tok-relay');
  await page.getByRole('button', { name: 'More' }).click(WAIT);
  await page.getByText('Corvane', { exact: true }).click();
  await page.locator('[data-page="corvane"]').waitFor(WAIT);
});

after(() => session?.close());

const state = () => page.locator('[data-page="corvane"]').getAttribute('data-state');
const waitState = (s) => page.waitForFunction((want) => document.querySelector('[data-page="corvane"]')?.dataset.state === want, s, WAIT);

test('the code keeps six digits; a code the relay does not know is refused with its text', async () => {
  await page.locator('[data-recognizer="web"]').waitFor(WAIT);
  const input = page.getByRole('textbox', { name: 'Pairing code' });
  await input.pressSequentially('12ab34');
  assert.equal(await input.inputValue(), '1234');
  assert.equal(await page.getByRole('button', { name: 'Pair with VS Code' }).isDisabled(), true);
  await input.pressSequentially('5678');
  assert.equal(await input.inputValue(), '123456');
  await input.press('Enter');
  await page.getByRole('alert').getByText('Invalid or expired pairing code').waitFor(WAIT);
  assert.equal(await state(), 'error');
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, 'pairing-form.png') });
  assert.deepEqual(relay.sent('pair_request')[0].payload, { code: '123456', token: 'tok-relay', device_name: 'Desktop', source: 'desktop' });
  await relay.until(() => relay.connections === 0);
});

test('a pairing streams the scripted speech as transcripts, restarts the recogniser, obeys a pause, and leaving sends no end', async () => {
  relay.addCode('123456', 'VS Code on ws-1');
  await page.getByRole('button', { name: 'Pair with VS Code' }).click();
  await page.getByText('Paired to VS Code on ws-1').waitFor(WAIT);
  assert.equal(await state(), 'connected');

  await page.getByRole('button', { name: 'Start' }).click();
  await waitState('streaming');
  await page.waitForFunction(() => window.__speech.starts === 1, null, WAIT);
  await page.evaluate(() => window.__speech.result([['hello wor', false]]));
  await page.evaluate(() => window.__speech.result([['hello world', true], ['and', false]]));
  await relay.until(() => relay.sent('transcript').length === 3);
  const transcripts = relay.sent('transcript').map((m) => m.payload);
  assert.deepEqual(transcripts.map((p) => [p.text, p.is_final]), [
    ['hello wor', false],
    ['hello world', true],
    ['and', false],
  ]);
  const ids = transcripts.map((p) => p.segment_id);
  assert.equal(new Set(ids).size, 3, `fresh segment ids: ${ids}`);
  for (const id of ids) assert.match(id, /^seg_\d{13}$/);
  const box = page.locator('[data-transcript]');
  assert.equal(await box.innerText(), 'hello world and');
  await page.screenshot({ path: join(artifactsDir, 'pairing.png') });
  console.log(`screenshots: ${join(artifactsDir, 'pairing-form.png')}, ${join(artifactsDir, 'pairing.png')}`);

  // The recogniser ends on its own: it is started again (after 200 ms).
  await page.evaluate(() => window.__speech.end());
  await page.waitForFunction(() => window.__speech.starts === 2, null, WAIT);

  relay.send({ type: 'command', payload: { action: 'pause' } });
  await waitState('paused');
  await page.getByRole('button', { name: 'Resume' }).click();
  await waitState('streaming');
  await relay.until(() => relay.sent('resume').length === 1);
  assert.equal(relay.sent('pause').length, 0, 'the relay’s pause is not echoed');

  await page.getByRole('button', { name: 'Back' }).click();
  await page.locator('[data-page="home"]').waitFor(WAIT);
  await relay.until(() => relay.connections === 0);
  assert.equal(relay.sent('end').length, 0, 'leaving the page sends no end');
  assert.deepEqual(
    relay.messages.map((m) => m.type),
    ['pair_request', 'pair_request', 'transcript', 'transcript', 'transcript', 'resume'],
  );
});
