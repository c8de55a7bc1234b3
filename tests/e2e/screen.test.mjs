// Screen recordings through the program, the simulated desktop with two displays, the cloud stand-in and
// Chromium: the display, a window picked from the list and a region dragged in the region-selector window
// are recorded, checked with ffprobe, uploaded by the native upload and deleted locally; a refused PUT keeps
// the file and shows its text; a cancelled selection leaves the page as it was; screenshots of the display, of a
// region dragged in the selector and of a picked window upload their PNGs and make their share links.
// Screenshots of every view are kept as artefacts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { eventually, invokeIn, listenIn, openPage, repoRoot, startCloudSession, waitSeen } from './harness.mjs';

const TOKEN = 'tok-screen';
const WAIT = { timeout: 30_000 };
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');
const SECOND = { name: '\\\\.\\DISPLAY2', x: 1920, y: 0, width: 1280, height: 720, scale: 1.0 };

const worldDir = mkdtempSync(join(tmpdir(), 'tw-e2e-screen-'));
const worldFile = join(worldDir, 'world.json');
writeFileSync(
  worldFile,
  JSON.stringify({
    monitors: [{ name: '\\\\.\\DISPLAY1', x: 0, y: 0, width: 1920, height: 1080, scale: 1.0, primary: true }, SECOND],
    windows: [{ title: 'Notes - Editor', class: 'Notepad', process: 'notepad.exe', pid: 4242, rect: [100, 80, 900, 680] }],
    microphone: { source: { tone_hz: 330, amplitude: 0.2 } },
  }),
);

let session;
let page;

before(async () => {
  session = await startCloudSession({ worldFile, cloud: { users: [{ id: 'u1', email: 'sam@example.test', token: TOKEN }], update: null } });
  // curl on the native side cannot resolve the storage name: presigned URLs on 127.0.0.1.
  session.cloud.setUploadOrigin(session.cloud.origin);
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  page = await session.openMain();
  await session.signIn(TOKEN);
  await page.getByRole('button', { name: 'Screen', exact: true }).waitFor(WAIT);
});

after(async () => {
  await session?.close();
  rmSync(worldDir, { recursive: true, force: true });
});

async function shoot(target, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = join(artifactsDir, `screen-${name}.png`);
  await target.screenshot({ path: file });
  console.log(`screenshot: ${file}`);
}

const recorderPage = () => page.locator('section[data-page="record-screen-direct"]');
const view = (name) => recorderPage().locator(`[data-view="${name}"]`);

async function openRecorder() {
  if (!(await recorderPage().count())) {
    const back = page.getByRole('button', { name: 'Back' });
    if (await back.count()) await back.click();
    await page.getByRole('button', { name: 'Screen', exact: true }).click();
    await page.getByRole('button', { name: /Record Screen/ }).click();
  }
  await view('idle').waitFor(WAIT);
}

// The streams of an MP4 file as ffprobe reads them.
function probe(bytes) {
  const file = join(worldDir, 'probe.mp4');
  writeFileSync(file, bytes);
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,width,height', '-of', 'json', file]);
  return JSON.parse(out).streams;
}

// Lets the countdown run out or skips it, waits for a few seconds of recording, stops and waits for the upload.
async function recordAndStop({ skip = true, shots = null } = {}) {
  const overlay = page.locator('[data-view="countdown"]');
  await overlay.waitFor(WAIT);
  if (shots) await shoot(page, `${shots}-countdown`);
  if (skip) await overlay.click();
  await view('recording').waitFor(WAIT);
  await view('recording').getByText('0:02').waitFor(WAIT);
  // The thumbnail: a screenshot taken a second after the start, read back by the page.
  await view('recording').getByRole('img', { name: 'Recording preview' }).waitFor(WAIT);
  if (shots) await shoot(page, `${shots}-recording`);
  const { ok: running } = await invokeIn(page, 'get_screen_recording_status');
  assert.equal(running.is_recording, true);
  await page.getByRole('button', { name: 'Stop recording' }).click();
  return running.file_path;
}

// The upload road of the last recording, the stored bytes and what ffprobe sees in them.
function lastUpload() {
  const { cloud } = session;
  const created = cloud.requestsTo('recordings', 'POST').at(-1);
  const recording = cloud.state.recordings.find((r) => r.title === created.body.title);
  const stored = cloud.state.uploads.get(recording.id);
  return { created: created.body, stored, streams: probe(stored.bytes) };
}

function assertVideo(streams, width, height) {
  const video = streams.find((s) => s.codec_type === 'video');
  assert.deepEqual([video.codec_name, video.width, video.height], ['h264', width, height]);
  assert.ok(streams.some((s) => s.codec_type === 'audio' && s.codec_name === 'aac'), JSON.stringify(streams));
}

test('the chooser leads to the recorder page, which offers no mouse-click option here', async () => {
  await page.getByRole('button', { name: 'Screen', exact: true }).click();
  await page.getByText('What would you like to do?').waitFor(WAIT);
  await shoot(page, 'chooser');
  await page.getByRole('button', { name: /Record Screen/ }).click();
  await view('idle').waitFor(WAIT);
  assert.equal(await page.getByText('Show mouse clicks').count(), 0);
  await shoot(page, 'idle');
});

test('a display recording is uploaded as an MP4 and its local file deleted', async () => {
  await openRecorder();
  await page.getByRole('button', { name: 'Record full screen' }).click();
  const path = await recordAndStop({ skip: false, shots: 'display' });
  await page.getByText('Recording uploaded!').waitFor(WAIT);
  await shoot(page, 'uploaded');
  const { created, stored, streams } = lastUpload();
  assert.equal(created.type, 'screen_recording');
  assert.equal(created.mediaType, 'video');
  assert.match(created.title, /^Screen Recording /);
  assert.ok(created.durationSeconds >= 3, JSON.stringify(created));
  assert.equal(stored.contentType, 'video/mp4');
  assertVideo(streams, 1920, 1080);
  assert.equal(existsSync(path), false, 'the local file is gone after the upload');
  await page.getByRole('button', { name: 'Done' }).click();
  await page.getByRole('button', { name: 'Screen', exact: true }).waitFor(WAIT);
});

test('a window picked from the list is recorded at its size', async () => {
  await openRecorder();
  await page.getByRole('button', { name: 'Window', exact: true }).click();
  await page.getByRole('button', { name: 'Choose a window to record' }).click();
  const entry = page.getByRole('button', { name: /notepad\.exe/ });
  await entry.waitFor(WAIT);
  assert.match(await entry.textContent(), /Notes - Editor · 800×600/);
  await shoot(page, 'window-picker');
  await entry.click();
  const path = await recordAndStop();
  await page.getByText('Recording uploaded!').waitFor(WAIT);
  assertVideo(lastUpload().streams, 800, 600);
  assert.equal(existsSync(path), false);
  await page.getByRole('button', { name: 'Done' }).click();
});

// The selector window over the second display, opened by the recorder page through the native command.
async function openSelectorOverSecondDisplay() {
  await openRecorder();
  await page.getByRole('button', { name: 'Select region', exact: true }).click();
  await page.getByRole('button', { name: 'Select region to record' }).click();
  await page.getByText('Pick a screen').waitFor(WAIT);
  await shoot(page, 'display-picker');
  const entries = page.locator('[data-view="display-picker"] button', { hasText: '×' });
  const texts = await entries.allTextContents();
  assert.equal(texts.length, 2);
  assert.ok(texts[0].includes('DISPLAY1 (primary)') && texts[0].includes('1920 × 1080'), texts[0]);
  assert.ok(texts[1].includes('DISPLAY2') && !texts[1].includes('primary') && texts[1].includes('1280 × 720'), texts[1]);
  session.driver.addresses.delete('region-selector');
  await entries.nth(1).click();
  const selector = await openPage(session.context, await session.driver.address('region-selector', WAIT.timeout));
  await selector.setViewportSize({ width: SECOND.width, height: SECOND.height });
  await selector.locator('[data-view="region-selector"]').waitFor(WAIT);
  const state = await session.driver.control({ window_state: { label: 'region-selector' } });
  assert.deepEqual([state.x, state.y, state.width, state.height], [SECOND.x, SECOND.y, SECOND.width, SECOND.height]);
  assert.equal(await selector.evaluate(() => window.location.hash), '#region-selector?dx=1920&dy=0&dw=1280&dh=720');
  // The picker is gone and the page waits, unchanged, for the selector.
  await view('idle').waitFor(WAIT);
  return selector;
}

// The page closes its own window once it has sent its answer.
async function selectorClosed(selector) {
  await eventually(() => session.driver.control({ window_state: { label: 'region-selector' } }), {
    done: (state) => state === null,
    what: 'the selector window to close',
    ms: WAIT.timeout,
  });
  await selector.close();
}

test('a cancelled selection leaves the recorder page as it was', async () => {
  const selector = await openSelectorOverSecondDisplay();
  await shoot(selector, 'selector-hint');
  const before = await view('idle').innerHTML();
  const starts = (await invokeIn(page, 'get_screen_recording_status')).ok;
  await listenIn(page, 'region-selector://cancelled');
  await selector.keyboard.press('Escape');
  // The cancel reached the main window, and nothing changed there.
  await waitSeen(page, 'region-selector://cancelled');
  assert.equal(await page.locator('[data-view="countdown"]').count(), 0);
  assert.equal(await view('idle').innerHTML(), before);
  assert.deepEqual((await invokeIn(page, 'get_screen_recording_status')).ok, starts);
  await selectorClosed(selector);
});

test('a region dragged over the second display is recorded there', async () => {
  const selector = await openSelectorOverSecondDisplay();
  // A rectangle too small is drawn and nothing is sent.
  await selector.mouse.move(500, 400);
  await selector.mouse.down();
  await selector.mouse.move(519, 600, { steps: 4 });
  await selector.mouse.up();
  await selector.getByText('19 × 200').waitFor(WAIT);
  assert.equal(await page.locator('[data-view="countdown"]').count(), 0);
  assert.notEqual(await session.driver.control({ window_state: { label: 'region-selector' } }), null, 'the selector stays open');
  await selector.mouse.move(100, 50);
  await selector.mouse.down();
  await selector.mouse.move(400, 250, { steps: 6 });
  await selector.getByText('300 × 200').waitFor(WAIT);
  await shoot(selector, 'selector-drag');
  await selector.mouse.up();
  await selectorClosed(selector);
  const path = await recordAndStop({ shots: 'region' });
  await page.getByText('Recording uploaded!').waitFor(WAIT);
  assertVideo(lastUpload().streams, 300, 200);
  assert.equal(existsSync(path), false);
  await page.getByRole('button', { name: 'Done' }).click();
});

test('a refused PUT keeps the file and shows the text on the idle view', async () => {
  const failure = session.cloud.fail('upload/{id}', { method: 'PUT', status: 403, body: { error: 'SignatureDoesNotMatch' } });
  try {
    await openRecorder();
    await page.getByRole('button', { name: 'Full screen', exact: true }).click();
    await page.getByRole('button', { name: 'Record full screen' }).click();
    const path = await recordAndStop();
    const error = view('idle').getByRole('alert');
    await error.waitFor(WAIT);
    assert.match(await error.textContent(), /^Upload failed: curl upload failed \(status Some\(22\)\): .*403/s);
    await shoot(page, 'upload-refused');
    assert.equal(existsSync(path), true, 'the local file stays after a failed upload');
    rmSync(path);
  } finally {
    failure.clear();
  }
});

// The width and height in a PNG's header.
const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];

// Opens the screenshot page, captures in the mode of the button, with `pick` choosing the region or the window,
// and answers the PNG that reached the storage after its upload road.
async function screenshotRoad(mode, pick = async () => {}) {
  const back = page.getByRole('button', { name: 'Back' });
  if (await back.count()) await back.click();
  await page.getByRole('button', { name: 'Screen', exact: true }).click();
  // The chooser's own button: until the chooser is shown, the home list's screenshots have the word in their names.
  await page.locator('[data-page="record-screen"]').getByRole('button', { name: /Screenshot/ }).click();
  await page.getByText('Capture mode:').waitFor(WAIT);
  await shoot(page, 'screenshot-idle');
  // The page's own PUT goes to the storage origin the content-security policy lets it reach.
  session.cloud.setUploadOrigin(session.cloud.storageOrigin);
  try {
    await page.getByRole('button', { name: new RegExp(mode) }).click();
    await pick();
    await page.getByText('Screenshot saved!').or(page.getByRole('alert')).waitFor(WAIT);
    assert.equal(await page.getByRole('alert').count(), 0, await page.locator('main, body').first().textContent());
  } finally {
    session.cloud.setUploadOrigin(session.cloud.origin);
  }
  await shoot(page, 'screenshot-done');
  const { cloud } = session;
  const created = cloud.requestsTo('recordings', 'POST').at(-1).body;
  assert.match(created.title, /^Screenshot /);
  assert.deepEqual([created.type, created.mediaType, created.durationSeconds], ['screenshot', 'image', 0]);
  const recording = cloud.state.recordings.find((r) => r.title === created.title);
  const stored = cloud.state.uploads.get(recording.id);
  assert.equal(stored.contentType, 'image/png');
  assert.equal(stored.bytes.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual(
    cloud.roadOf(recording.id).map((r) => `${r.method} ${r.route}`),
    ['POST recordings', 'POST recordings/presign', 'PUT upload/{id}', 'POST processing/start', 'POST share/create'],
  );
  await page.getByRole('button', { name: 'Done' }).click();
  await page.getByRole('button', { name: 'Screen', exact: true }).waitFor(WAIT);
  return stored.bytes;
}

test('a "Full Screen" screenshot takes the primary display, uploads the PNG and makes its share link', async () => {
  const png = await screenshotRoad('Full Screen');
  assert.deepEqual(pngSize(png), [1920, 1080]);
  assert.equal(await session.driver.control({ window_state: { label: 'region-selector' } }), null);
});

test('a "Select Region" screenshot holds the region dragged in the selector over the display picked', async () => {
  const png = await screenshotRoad('Select Region', async () => {
    await page.getByText('Pick a screen').waitFor(WAIT);
    await shoot(page, 'screenshot-display-picker');
    session.driver.addresses.delete('region-selector');
    await page.locator('[data-view="display-picker"] button', { hasText: 'DISPLAY2' }).click();
    const selector = await openPage(session.context, await session.driver.address('region-selector', WAIT.timeout));
    await selector.setViewportSize({ width: SECOND.width, height: SECOND.height });
    await selector.locator('[data-view="region-selector"]').waitFor(WAIT);
    await selector.mouse.move(100, 50);
    await selector.mouse.down();
    await selector.mouse.move(420, 290, { steps: 6 });
    await selector.getByText('320 × 240').waitFor(WAIT);
    await selector.mouse.up();
    await selectorClosed(selector);
  });
  assert.deepEqual(pngSize(png), [320, 240]);
});

test('a "Window" screenshot holds the window picked from the list at its size', async () => {
  const png = await screenshotRoad('Window', async () => {
    await page.getByText('Pick a window').waitFor(WAIT);
    await shoot(page, 'screenshot-window-picker');
    await page.locator('[data-view="window-picker"] button', { hasText: 'notepad.exe' }).click();
  });
  assert.deepEqual(pngSize(png), [800, 600]);
});
