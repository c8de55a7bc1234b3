// Meeting auto-capture through the program, the simulated desktop, the cloud stand-in and Chromium: a Zoom
// meeting played with the driver's window controls and the manual clock is recorded from the system audio,
// uploaded when it ends and listed on the home page; with auto-capture off the same meeting sends the notetaker
// once, to the calendar link whose host is Zoom's. Screenshots of the auto-capture panel are kept as artefacts.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { meetingRoad } from '../fakes/cloud/meetings.mjs';
import { eventually, invokeIn, repoRoot, startCloudSession } from './harness.mjs';

const TOKEN = 'tok-meeting';
const WAIT = { timeout: 30_000 };
const PERIOD = 3000;
const ZOOM_WINDOW = { title: 'Zoom Meeting', class: 'ZPContentViewWndClass', process: 'Zoom.exe', pid: 30 };
const artifactsDir = process.env.TW_E2E_ARTIFACTS ?? join(repoRoot, 'build', 'e2e-artifacts');

const worldDir = mkdtempSync(join(tmpdir(), 'tw-e2e-meeting-'));
const worldFile = join(worldDir, 'world.json');
writeFileSync(
  worldFile,
  JSON.stringify({
    clock: 'manual',
    loopback: { source: { tone_hz: 440, amplitude: 0.3 } },
    microphone: { source: { silence: true } },
    windows: [{ title: 'Inbox - Google Chrome', class: 'Chrome_WidgetWin_1', process: 'chrome.exe', pid: 20 }],
  }),
);

const soon = (minutes) => new Date(Date.now() + minutes * 60_000).toISOString();
const ZOOM_LINK = 'https://us02web.zoom.us/j/5550001111';

let session;
let page;

before(async () => {
  session = await startCloudSession({
    worldFile,
    cloud: {
      users: [{ id: 'u1', email: 'ann@example.test', token: TOKEN, botAutoJoinEnabled: true }],
      // A link that only names Zoom's host in its path comes first: it is nobody's meeting.
      events: [
        { id: 'e1', provider: 'google', title: 'Lookalike', startTime: soon(-5), meetingUrl: 'https://example.org/zoom.us/j/1' },
        { id: 'e2', provider: 'google', title: 'Sync', startTime: soon(10), meetingUrl: ZOOM_LINK },
      ],
      previewTiers: { 'zoom.us': 'bot' },
      update: null,
    },
  });
  // curl on the native side cannot resolve the storage name: presigned URLs on 127.0.0.1.
  session.cloud.setUploadOrigin(session.cloud.origin);
  await session.context.addInitScript(() => window.localStorage.setItem('tallowick_setup_complete', 'true'));
  page = await session.openMain();
  await session.signIn(TOKEN);
  await page.locator('[data-panel="auto-capture"]').waitFor(WAIT);
});

after(async () => {
  await session?.close();
  rmSync(worldDir, { recursive: true, force: true });
});

const control = (line) => session.driver.control(line);
// One detector period: the clock moves 3 s and the detector's poll has run when it answers.
const poll = () => control({ advance_clock: { ms: PERIOD, sleepers: 1 } });
const notifications = () => control({ notifications: {} });
const label = () => page.locator('[data-detector-label]').textContent();

const waitUntil = (what, ready) => eventually(ready, { what, ms: WAIT.timeout });

async function shoot(name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = join(artifactsDir, `meeting-${name}.png`);
  await page.screenshot({ path: file });
  console.log(`screenshot: ${file}`);
}

test('the detector starts for the account and its ticks reach the panel', async () => {
  await control({ clock_sleepers: { count: 1, ms: PERIOD } });
  await poll();
  await page.getByText('Watching for meetings — 1 browser window').waitFor(WAIT);
  await page.getByText('Auto-capture: ON').waitFor(WAIT);
  await shoot('panel-watching');
});

test('"Test capture" runs one check and shows what the detector sees', async () => {
  await page.getByRole('button', { name: 'Test capture' }).click();
  const message = page.locator('[data-test-capture]');
  await message.waitFor(WAIT);
  assert.equal(
    await message.textContent(),
    'infoNo meeting matched in 1 browser window: Inbox - Google Chrome. If you ARE in a call, use "Record this meeting" and send us this message.',
  );
  await shoot('test-capture');
  await message.click();
  await message.waitFor({ state: 'detached', ...WAIT });
});

const withoutUpcoming = (road) => road.filter((request) => request !== 'GET bot/upcoming');

test('a meeting is recorded from its start, uploaded at its end and listed on the home page', async () => {
  await control({ open_window: ZOOM_WINDOW });
  await poll();
  const panel = page.locator('[data-panel="auto-capture"][data-capture-phase="recording"]');
  await panel.waitFor(WAIT);
  await page.getByText('Recording meeting (video)').waitFor(WAIT);
  await shoot('panel-recording');

  // 12 s of meeting, then the window closes: the second poll without it ends the meeting, 18 s after the start.
  for (let i = 0; i < 4; i++) await poll();
  await control({ close_window: { title: ZOOM_WINDOW.title } });
  await poll();
  await poll();
  await page.locator('[data-panel="auto-capture"]:not([data-capture-phase])').waitFor(WAIT);
  // The list is read again once the recording's processing started: it shows the recording being transcribed.
  await page.locator('li[data-recording]', { hasText: 'Zoom Meeting' }).getByText('Transcribing').waitFor(WAIT);

  const { cloud } = session;
  const road = cloud.requests
    .filter((r) => r.method !== 'OPTIONS' && ['recordings', 'recordings/presign', 'upload/{id}', 'processing/start'].includes(r.route) && r.method !== 'GET')
    .map((r) => `${r.method} ${r.route} ${r.status}`);
  assert.deepEqual(road, [
    'POST recordings 201',
    'POST recordings/presign 200',
    'PUT upload/{id} 200',
    'POST processing/start 200',
  ]);
  const created = cloud.requestsTo('recordings', 'POST')[0];
  // Video was asked for: the meeting window is recorded into an MP4.
  assert.deepEqual(created.body, { title: 'Zoom Meeting', durationSeconds: 18, type: 'meeting', mediaType: 'video' });
  assert.deepEqual(cloud.requestsTo('recordings/presign', 'POST')[0].body.contentType, 'video/mp4');
  // After a stop the status names the recording's main .wav path; the video lies beside it.
  const status = await invokeIn(page, 'get_system_audio_status');
  const folder = dirname(status.ok.file_path);
  const videos = readdirSync(folder).filter((name) => name.endsWith('.mp4'));
  assert.equal(videos.length, 1, videos.join(', '));
  const onDisk = readFileSync(join(folder, videos[0]));
  const stored = cloud.state.uploads.get(cloud.state.recordings.find((r) => r.type === 'meeting').id);
  assert.equal(stored.contentType, 'video/mp4');
  assert.equal(onDisk.subarray(4, 8).toString(), 'ftyp', 'an MP4 file');
  assert.ok(stored.bytes.equals(onDisk), 'the stand-in holds the bytes of the file on disk');
  const shown = await notifications();
  assert.deepEqual(
    shown.map((n) => [n.title, n.body]),
    [
      ['Recording meeting', 'Zoom Meeting'],
      ['Meeting recorded', 'Tallowick is generating your AI summary now.'],
    ],
  );
  // The home page's upcoming list reads bot/upcoming on its own timer, so that request tells nothing here.
  assert.deepEqual(withoutUpcoming(meetingRoad(cloud)), [], 'a recorded meeting sends no notetaker');
  await shoot('home-after-upload');
});

test('with auto-capture off the same meeting sends the notetaker exactly once', async () => {
  await page.getByRole('switch', { name: /Auto-capture: ON/ }).click();
  await page.getByText('Not watching for meetings').waitFor(WAIT);
  assert.equal(await page.evaluate(() => window.__TALLOWICK_INTERNALS__.storage.getItem('autoCaptureMeetings')), 'false');
  await shoot('panel-off');
  const before = (await notifications()).length;
  const recordingsBefore = session.cloud.requestsTo('recordings', 'POST').length;

  await control({ open_window: ZOOM_WINDOW });
  await poll();
  await waitUntil('the join request', () => session.cloud.requestsTo('bot/join', 'POST').length > 0);
  // The meeting goes on for a while and ends: nothing more is sent.
  for (let i = 0; i < 3; i++) await poll();
  await control({ close_window: { title: ZOOM_WINDOW.title } });
  await poll();
  await poll();
  await waitUntil('the notification', async () => (await notifications()).length > before);

  // The road reads the upcoming meetings between the live meeting and the tiers; the home page's upcoming list
  // reads them too, on its own timer, so only the road's order is checked for that request.
  const road = meetingRoad(session.cloud);
  assert.deepEqual(withoutUpcoming(road), ['GET zoom/live', 'GET capture/preview', `POST bot/join ${ZOOM_LINK}`]);
  assert.ok(
    road.slice(road.indexOf('GET zoom/live'), road.indexOf('GET capture/preview')).includes('GET bot/upcoming'),
    road.join(', '),
  );
  assert.deepEqual(session.cloud.requestsTo('bot/join', 'POST')[0].body, {
    meetingUrl: ZOOM_LINK,
    title: 'Zoom Meeting',
    source: 'desktop',
  });
  assert.deepEqual(
    (await notifications()).slice(before).map((n) => [n.title, n.body]),
    [['Notetaker sent', 'Joining: Zoom Meeting']],
  );
  assert.equal(session.cloud.requestsTo('recordings', 'POST').length, recordingsBefore, 'nothing recorded');
  assert.equal((await invokeIn(page, 'get_system_audio_status')).ok.is_recording, false);
  assert.match(await label(), /Not watching for meetings/);
});
