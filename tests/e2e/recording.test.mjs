// The recording pages through the program, the simulated desktop and the cloud stand-in: a voice recording
// from the simulated microphone and a system-audio recording of the simulated output, each stopped and sent
// by the native upload; a refused upload that keeps the file; the upload page's browser PUT; the screenshot
// page's refusal; the muted-microphone warning; the upload's bar following a long recording's native upload;
// a disk that fills up during a recording (the page says so and sends nothing). Screenshots of each page go to
// $TW_E2E_ARTIFACTS.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { eventually, repoRoot, startCloudSession } from './harness.mjs';

const TOKEN = 'tok-rec';
const WAIT = { timeout: 30_000 };
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');
mkdirSync(artifactsDir, { recursive: true });

// 16-bit PCM WAV of sines, one frequency per channel.
function sineWav(path, { rate = 48000, seconds = 4, freqs = [440, 660], amplitude = 0.4, counted = null } = {}) {
  const channels = freqs.length;
  const frames = rate * seconds;
  const data = Buffer.alloc(frames * channels * 2);
  for (let i = 0; i < frames; i++)
    for (let c = 0; c < channels; c++)
      data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * freqs[c] * i) / rate) * amplitude * 32767), (i * channels + c) * 2);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  // A header that counts only the first `counted` seconds, as a recording that never stopped leaves it.
  const size = counted === null ? data.length : rate * counted * channels * 2;
  header.writeUInt32LE(36 + size, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * 2, 28);
  header.writeUInt16LE(channels * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(size, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}

// A program with its own data folder and world, signed in, on the home page. With `diskKiB` the application's
// data folder is a tmpfs of that size (the test runs in a mount namespace of its own, isolation.mjs).
async function startProgram(name, microphone, { diskKiB, leftBehind } = {}) {
  const dir = mkdtempSync(join(tmpdir(), `tw-e2e-${name}-`));
  const dataHome = join(dir, 'data');
  if (diskKiB) {
    mkdirSync(join(dataHome, 'org.tallowick.desktop'), { recursive: true });
    const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${diskKiB}k`, 'tmpfs', join(dataHome, 'org.tallowick.desktop')]);
    assert.equal(mounted.status, 0, `mount: ${mounted.stderr}`);
  }
  // What an earlier run left in the data folder.
  if (leftBehind) {
    mkdirSync(join(dataHome, 'org.tallowick.desktop'), { recursive: true });
    leftBehind(join(dataHome, 'org.tallowick.desktop'));
  }
  sineWav(join(dir, 'playing.wav'));
  const worldFile = join(dir, 'world.json');
  writeFileSync(worldFile, JSON.stringify({ microphone, loopback: { source: { wav: 'playing.wav', loop: true } } }));
  const session = await startCloudSession({
    worldFile,
    env: { XDG_DATA_HOME: dataHome },
    cloud: { users: [{ id: 'u1', email: 'ann@example.test', name: 'Ann', token: TOKEN }] },
  });
  // The native upload's curl reaches the stand-in by its address.
  session.cloud.setUploadOrigin(session.cloud.origin);
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  const page = await session.openMain();
  await session.signIn(TOKEN);
  await page.locator('[data-page=home]').waitFor(WAIT);
  const folder = join(dataHome, 'org.tallowick.desktop');
  return {
    session,
    page,
    folder,
    files: (prefix) => (existsSync(folder) ? readdirSync(folder).filter((f) => f.startsWith(prefix)) : []),
    async close() {
      await session.close();
      if (diskKiB) spawnSync('umount', [folder]);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function shot(page, name) {
  const path = join(artifactsDir, `recording-${name}.png`);
  await page.screenshot({ path });
  console.log(`screenshot: ${path}`);
}

// Records from the chooser's `choice` until the elapsed time reads `until`, then stops.
async function recordFor(page, choice, until, name) {
  await page.getByRole('button', { name: /^Record$/ }).click();
  await page.locator('[data-page=record-audio]').waitFor(WAIT);
  if (name) await shot(page, 'chooser');
  await page.getByRole('button', { name: new RegExp(choice) }).click();
  await page.getByText('Click to start recording').waitFor(WAIT);
  if (name) await shot(page, `${name}-idle`);
  await page.getByRole('button', { name: 'Start recording' }).click();
  await page.locator('[data-elapsed]', { hasText: until }).waitFor(WAIT);
  assert.equal(await page.getByRole('button', { name: 'Back' }).isDisabled(), true, 'no way back while recording');
  if (name) await shot(page, `${name}-recording`);
  await page.getByRole('button', { name: 'Stop recording' }).click();
}

// The one recording the stand-in holds, its road as the log has it, and its stored upload.
function onlyUpload(cloud) {
  const ids = [...cloud.state.uploads.keys()];
  assert.equal(ids.length, 1, `one upload: ${ids}`);
  const [id] = ids;
  return { id, upload: cloud.state.uploads.get(id), road: cloud.roadOf(id).map((r) => `${r.method} ${r.route}`) };
}
const ROAD = ['POST recordings', 'POST recordings/presign', 'PUT upload/{id}', 'POST processing/start'];

describe('a microphone that hears a tone', () => {
  let run;
  before(async () => {
    run = await startProgram('tone', { source: { tone_hz: 300, amplitude: 0.5 } });
  });
  after(() => run?.close());

  test('a voice recording is stopped and uploaded: the stand-in has the file on disk byte for byte', async () => {
    const { page, session } = run;
    await recordFor(page, 'Voice Recording', '0:02', 'voice');
    await page.getByText('Recording uploaded!').waitFor(WAIT);
    assert.equal(await page.locator('h1').textContent(), 'Audio Recording');
    await shot(page, 'voice-uploaded');
    const { id, upload, road } = onlyUpload(session.cloud);
    assert.deepEqual(road, ROAD);
    const [file] = run.files('recording_');
    assert.match(file, /^recording_\d{8}_\d{6}\.wav$/);
    const onDisk = readFileSync(join(run.folder, file));
    assert.equal(upload.contentType, 'audio/wav');
    assert.ok(upload.bytes.equals(onDisk), `${upload.size} bytes sent, ${onDisk.length} on disk`);
    assert.ok(onDisk.length > 44 + 2 * 48000 * 2 * 0.9, 'about two seconds of audio or more');
    const created = session.cloud.roadOf(id)[0].body;
    assert.equal(created.type, 'memo');
    assert.match(created.title, /^Audio Recording /);
    assert.ok(Number.isInteger(created.durationSeconds) && created.durationSeconds >= 2, JSON.stringify(created));
    assert.equal(session.cloud.roadOf(id)[2].headers.authorization, undefined);
    await page.getByRole('button', { name: 'Done' }).click();
    await page.locator(`[data-recording="${id}"]`).waitFor(WAIT);
    session.cloud.state.uploads.clear();
  });

  test('a system-audio recording of what the computer plays is mixed, stopped and uploaded', async () => {
    const { page, session } = run;
    await recordFor(page, 'System Audio', '0:02', 'system');
    await page.getByText('Recording uploaded!').waitFor(WAIT);
    await shot(page, 'system-uploaded');
    const { upload, road } = onlyUpload(session.cloud);
    assert.deepEqual(road, ROAD);
    const [file] = run.files('system_audio_');
    const onDisk = readFileSync(join(run.folder, file));
    assert.ok(upload.bytes.equals(onDisk), `${upload.size} bytes sent, ${onDisk.length} on disk`);
    assert.equal(onDisk.readUInt16LE(22), 2, 'the stereo mix of the output');
    // What played is in the file: its samples are far from silence.
    let peak = 0;
    for (let o = 44; o < onDisk.length; o += 2) peak = Math.max(peak, Math.abs(onDisk.readInt16LE(o)));
    assert.ok(peak > 8000, `peak ${peak}`);
    await page.getByRole('button', { name: 'Done' }).click();
    await page.locator('[data-page=home]').waitFor(WAIT);
    session.cloud.state.uploads.clear();
  });

  test('the upload page sends a chosen file with the browser PUT to the storage origin', async () => {
    const { page, session } = run;
    session.cloud.setUploadOrigin(session.cloud.storageOrigin);
    try {
      await page.getByRole('button', { name: /^Upload$/ }).click();
      await page.getByText('Drag & drop your files').waitFor(WAIT);
      await shot(page, 'upload-empty');
      const bytes = readFileSync(join(run.folder, run.files('recording_')[0]));
      await page.locator('input[type=file]').setInputFiles({ name: 'team_sync-notes.wav', mimeType: 'audio/wav', buffer: bytes });
      assert.equal(await page.getByLabel('Title').inputValue(), 'team sync notes');
      await shot(page, 'upload-chosen');
      await page.getByRole('button', { name: 'Upload', exact: true }).click();
      await page.getByText('Uploaded!').waitFor(WAIT);
      await shot(page, 'upload-done');
      const { id, upload, road } = onlyUpload(session.cloud);
      assert.deepEqual(road, ROAD);
      assert.ok(upload.bytes.equals(bytes));
      const created = session.cloud.roadOf(id)[0].body;
      assert.deepEqual(
        { title: created.title, type: created.type, mediaType: created.mediaType },
        { title: 'team sync notes', type: 'upload', mediaType: undefined },
      );
      assert.ok(created.durationSeconds >= 2, 'the audio element probed the duration');
      // One second later the page goes home by itself.
      await page.locator('[data-page=home]').waitFor(WAIT);
    } finally {
      session.cloud.setUploadOrigin(session.cloud.origin);
      session.cloud.state.uploads.clear();
    }
  });

  test('"Upload Clipboard" sends the clipboard\'s image and puts its share link there; text alone is refused', async () => {
    const { page, session } = run;
    session.cloud.setUploadOrigin(session.cloud.storageOrigin);
    await session.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: session.driver.origin });
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      void dialog.accept();
    });
    const more = page.getByRole('button', { name: 'More' });
    try {
      const created = () => session.cloud.requestsTo('recordings', 'POST').length;
      const before = created();
      await page.evaluate(() => navigator.clipboard.writeText('only words'));
      await more.click();
      await page.getByRole('menuitem', { name: /Upload Clipboard/ }).click();
      await eventually(() => dialogs.length > 0, { what: 'the alert', ms: WAIT.timeout }).catch(() => {});
      assert.deepEqual(dialogs, ['No image found in clipboard']);
      assert.equal(created(), before, 'nothing was created');

      // A one-pixel PNG on the clipboard, as a screenshot tool leaves it.
      await page.evaluate(async () => {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 1;
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
        await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
      });
      await more.click();
      await page.getByRole('menuitem', { name: /Upload Clipboard/ }).click();
      const link = await eventually(() => page.evaluate(() => navigator.clipboard.readText()), {
        done: (text) => text.includes('/s/'),
        what: 'the share link on the clipboard',
        ms: WAIT.timeout,
      }).catch(() => '');
      const { id, upload, road } = onlyUpload(session.cloud);
      assert.deepEqual(road, [...ROAD, 'POST share/create']);
      assert.equal(upload.contentType, 'image/png');
      assert.equal(upload.bytes.subarray(1, 4).toString(), 'PNG');
      const slug = session.cloud.roadOf(id)[4].answer.slug;
      assert.equal(link, `${session.cloud.websiteOrigin}/s/${slug}`);
      const entry = session.cloud.roadOf(id)[0].body;
      assert.match(entry.title, /^Clipboard — [A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2} [AP]M$/);
      await page.locator(`[data-recording="${id}"]`).waitFor(WAIT);
      assert.deepEqual(dialogs, ['No image found in clipboard'], 'no failure was shown');
    } finally {
      session.cloud.setUploadOrigin(session.cloud.origin);
      session.cloud.state.uploads.clear();
    }
  });
});

describe('a microphone that hears nothing', () => {
  let run;
  before(async () => {
    run = await startProgram('silent', { source: { silence: true } });
  });
  after(() => run?.close());

  test('the muted-microphone warning comes; a refused PUT shows its text and the file stays', async () => {
    const { page, session } = run;
    await page.getByRole('button', { name: /^Record$/ }).click();
    await page.getByRole('button', { name: /Voice Recording/ }).click();
    await page.getByRole('button', { name: 'Start recording' }).click();
    const warning = page.getByRole('dialog');
    await warning.getByText('Your microphone seems muted').waitFor(WAIT);
    await shot(page, 'voice-muted-warning');
    await warning.getByRole('button', { name: 'Continue recording anyway' }).click();
    await warning.waitFor({ state: 'detached', ...WAIT });
    session.cloud.refuseUploads({ status: 403, times: 1 });
    await page.getByRole('button', { name: 'Stop recording' }).click();
    const alert = page.getByRole('alert');
    await alert.waitFor(WAIT);
    const text = await alert.textContent();
    assert.equal(text, 'Upload failed: Error: Upload failed: 403');
    await page.getByText('Click to start recording').waitFor(WAIT);
    await shot(page, 'voice-upload-refused');
    const [file] = run.files('recording_');
    assert.ok(file, 'the recording stays on disk');
    assert.ok(readFileSync(join(run.folder, file)).length > 44);
    const created = [...session.cloud.state.recordings];
    assert.equal(created.length, 1, 'the entry was created');
    assert.deepEqual(
      session.cloud.roadOf(created[0].id).map((r) => `${r.method} ${r.route} ${r.status}`),
      ['POST recordings 201', 'POST recordings/presign 200', 'PUT upload/{id} 403'],
    );
    await page.getByText(`The file is kept at ${join(run.folder, file)}.`).waitFor(WAIT);
    await page.getByRole('button', { name: 'Retry upload' }).waitFor(WAIT);
    await shot(page, 'voice-upload-kept');

    // The home list shows the entry as failed, where its file is, and sends it again to the same entry.
    await page.getByRole('button', { name: 'Back' }).click();
    const row = page.locator(`li[data-recording="${created[0].id}"]`);
    await row.getByText('Failed', { exact: true }).waitFor(WAIT);
    await row.getByText(`Upload failed. The file is kept at ${join(run.folder, file)}.`).waitFor(WAIT);
    await row.scrollIntoViewIfNeeded();
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme });
      await shot(page, `home-upload-failed-${colorScheme}`);
    }
    await page.emulateMedia({ colorScheme: null });
    await row.getByRole('button', { name: 'Retry' }).click();
    await row.getByText('Transcribing', { exact: true }).waitFor(WAIT);
    assert.deepEqual(
      session.cloud.roadOf(created[0].id).map((r) => `${r.method} ${r.route} ${r.status}`).slice(3),
      ['POST recordings/presign 200', 'PUT upload/{id} 200', 'POST processing/start 200'],
    );
    assert.equal(session.cloud.state.recordings.length, 1, 'no second entry');
    assert.deepEqual(session.cloud.state.uploads.get(created[0].id).bytes, readFileSync(join(run.folder, file)));
    assert.equal(await row.getByRole('button', { name: 'Retry' }).count(), 0);
  });
});

describe('a long voice recording from a microphone the test feeds', () => {
  let run;
  before(async () => {
    run = await startProgram('long', {
      rate: 48000,
      channels: 2,
      format: 'I16',
      pacing: 'manual',
      source: { tone_hz: 300, amplitude: 0.5 },
    });
  });
  after(() => run?.close());

  test('the bar follows the native upload while the file goes up', async () => {
    const { page, session } = run;
    await page.getByRole('button', { name: /^Record$/ }).click();
    await page.getByRole('button', { name: /Voice Recording/ }).click();
    await page.getByRole('button', { name: 'Start recording' }).click();
    // About 48 MiB of audio, far more than the sockets between curl and the stand-in hold.
    for (let i = 0; i < 13; i++) await session.driver.control({ feed_microphone: { frames: 1_000_000, streams: 1 } });
    const stall = session.cloud.stallUploads({ afterBytes: 8 << 20, times: 1 });
    await page.getByRole('button', { name: 'Stop recording' }).click();
    await stall.reached;
    // While the stand-in holds the PUT, the bar stands where curl got to: past the 30 % of the presigned URL,
    // short of the 85 % that follows the PUT.
    // The bar may still move while curl fills the socket's buffers: wait for a value past 30 % that the label
    // shows too, read at one moment.
    const held = await page
      .waitForFunction(
        () => {
          const value = Number(document.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow'));
          return value > 30 && document.body.innerText.includes(`${value}%`) ? value : null;
        },
        null,
        WAIT,
      )
      .then((handle) => handle.jsonValue());
    assert.ok(held > 30 && held < 85, `${held} % while the upload is held`);
    await shot(page, 'voice-upload-progress');
    stall.resume();
    await page.getByText('Recording uploaded!').waitFor(WAIT);
    const { upload } = onlyUpload(session.cloud);
    const [file] = run.files('recording_');
    assert.equal(upload.size, statSync(join(run.folder, file)).size);
    assert.ok(upload.size > 40 << 20, `${upload.size} bytes`);
  });
});

describe('a disk that fills up during a recording', () => {
  let run;
  before(async () => {
    run = await startProgram('full', { source: { tone_hz: 300, amplitude: 0.5 } }, { diskKiB: 320 });
  });
  after(() => run?.close());

  test('the recording stops by itself: the page says why and that the file is kept, and sends nothing', async () => {
    const { page, session } = run;
    await page.getByRole('button', { name: /^Record$/ }).click();
    await page.getByRole('button', { name: /Voice Recording/ }).click();
    await page.getByRole('button', { name: 'Start recording' }).click();
    await page.locator('[data-view=recording]').waitFor(WAIT);
    // 96,000 bytes a second: the fourth second does not fit.
    const alert = page.getByRole('alert');
    await alert.waitFor(WAIT);
    const [file] = run.files('recording_');
    assert.ok(file, 'the recording is on disk');
    const path = join(run.folder, file);
    assert.equal(
      await alert.textContent(),
      `Recording stopped: could not write ${path}: No space left on device (os error 28). What was recorded until then is kept.`,
    );
    await page.getByText('Click to start recording').waitFor(WAIT);
    await shot(page, 'voice-disk-full');
    // Nothing went to the service, and the file plays: its header counts what follows it.
    assert.equal(session.cloud.requestsTo('recordings', 'POST').length, 0);
    assert.equal(session.cloud.state.uploads.size, 0);
    const onDisk = readFileSync(path);
    assert.equal(onDisk.readUInt32LE(40), onDisk.length - 44);
    assert.equal(onDisk.readUInt32LE(4), onDisk.length - 8);
    assert.ok(onDisk.length > 44 + 2 * 96000, `${onDisk.length} bytes: two seconds or more`);
  });
});

describe('a system-audio recording that an earlier run left unfinished', () => {
  let run;
  const stem = 'system_audio_20250314_093005';
  before(async () => {
    run = await startProgram('recovered', { source: { tone_hz: 300, amplitude: 0.5 } }, {
      leftBehind: (folder) => {
        // The other side at 440 Hz, the user's own voice at 300 Hz in the side file; both headers a checkpoint behind.
        sineWav(join(folder, `${stem}.wav`), { seconds: 3, freqs: [440, 440], amplitude: 0.3, counted: 2 });
        sineWav(join(folder, `${stem}.mic.wav`), { seconds: 3, freqs: [300], amplitude: 0.3, counted: 2 });
      },
    });
  });
  after(() => run?.close());

  test('is finished with its microphone, listed as recovered on the home page, and uploaded from there', async () => {
    const { page, session, folder } = run;
    const path = join(folder, `${stem}.wav`);
    const row = page.locator(`li[data-recovered="${path}"]`);
    await row.waitFor(WAIT);
    await row.getByText('Recovered', { exact: true }).waitFor(WAIT);
    await row.getByText('Recovered after Tallowick closed while recording · 0:03').waitFor(WAIT);
    assert.match(await row.textContent(), /System Audio Recording /);
    assert.deepEqual(run.files(stem), [`${stem}.wav`], 'the side file was mixed in and removed');
    // The account has no recording of its own, yet an entry is listed: no welcome of an empty account.
    await page.locator('[data-list-loading]').waitFor({ state: 'detached', ...WAIT });
    assert.equal(await page.getByText('Welcome to Tallowick AI!').count(), 0);
    await row.scrollIntoViewIfNeeded();
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme });
      await shot(page, `home-recovered-${colorScheme}`);
    }
    await page.emulateMedia({ colorScheme: null });
    await row.getByRole('button', { name: 'Upload' }).click();
    await row.waitFor({ state: 'detached', ...WAIT });
    const { id, upload, road } = onlyUpload(session.cloud);
    assert.deepEqual(road, ROAD);
    const onDisk = readFileSync(path);
    assert.ok(upload.bytes.equals(onDisk), `${upload.size} bytes sent, ${onDisk.length} on disk`);
    assert.equal(onDisk.readUInt32LE(40), onDisk.length - 44, 'the header counts every sample');
    const created = session.cloud.roadOf(id)[0].body;
    assert.equal(created.type, 'memo', 'nothing says a meeting was heard in it');
    assert.match(created.title, /^System Audio Recording /);
    assert.equal(created.durationSeconds, 3);
    await page.locator(`[data-recording="${id}"]`).waitFor(WAIT);
  });
});
