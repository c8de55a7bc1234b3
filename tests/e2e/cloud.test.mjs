// The program, the cloud stand-in and Chromium wired together inside the test's own network namespace: the
// page reaches the stand-in under the service's origins (certificate, CORS and the security policy), the
// updater checks, downloads, verifies and hands over the stand-in's signed installer, and a later launch's
// sign-in link reaches the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { interfaces } from './isolation.mjs';
import { invokeIn, listenIn, startCloudSession, waitForStderr, waitSeen } from './harness.mjs';

let session;
let page;

before(async () => {
  session = await startCloudSession({ cloud: { users: [{ id: 'u1', email: 'ann@example.test', token: 'tok-ann' }] } });
  page = await session.openMain();
});

after(async () => {
  await session?.close();
});

// fetch() in the page; resolves with { status, json } or { error } (a transport or policy failure).
function fetchIn(url, init = {}) {
  return page.evaluate(
    async ([u, i]) => {
      try {
        const res = await fetch(u, i);
        const text = await res.text();
        let json = null;
        try {
          json = JSON.parse(text);
        } catch {}
        return { status: res.status, json };
      } catch (error) {
        return { error: String(error) };
      }
    },
    [url, init],
  );
}

// Runs plugin:updater|download_and_install from the page; resolves with the channel's event names and the
// rejection, if any.
function downloadAndInstall(rid) {
  return page.evaluate(async (id) => {
    const internals = window.__TALLOWICK_INTERNALS__;
    const events = [];
    const onEvent = internals.transformCallback((message) => events.push(message.event));
    try {
      await internals.invoke('plugin:updater|download_and_install', { rid: id, onEvent });
      return { events };
    } catch (err) {
      return { err, events };
    }
  }, rid);
}

test('the test runs with the loopback interface alone', () => {
  assert.deepEqual(interfaces(), ['lo']);
});

test('the page calls the service origin as the client does, and stores bytes at the presigned URL', async () => {
  const { cloud, driver } = session;
  const headers = { 'Content-Type': 'application/json', Authorization: 'Bearer tok-ann' };
  const me = await fetchIn(`${cloud.apiOrigin}/auth/me`, { headers });
  assert.deepEqual(me, { status: 200, json: { user: { id: 'u1', email: 'ann@example.test', name: 'User 1', botAutoJoinEnabled: false } } });
  const preflight = cloud.requestsTo('auth/me', 'OPTIONS')[0];
  assert.equal(preflight?.headers.origin, driver.origin, 'the preflight comes from the app origin');
  assert.equal(cloud.requestsTo('auth/me', 'GET')[0].host, 'api.tallowick.example');

  const refused = await fetchIn(`${cloud.apiOrigin}/auth/me`, { headers: { 'Content-Type': 'application/json' } });
  assert.equal(refused.status, 401);
  assert.equal(typeof refused.json.error, 'string', 'the refusal is readable by the page');

  const created = await fetchIn(`${cloud.apiOrigin}/recordings`, {
    method: 'POST',
    headers,
    body: JSON.stringify({ title: 'From the page', durationSeconds: 0, type: 'screenshot', mediaType: 'image' }),
  });
  assert.equal(created.status, 201);
  const id = created.json.recording.id;
  const presign = await fetchIn(`${cloud.apiOrigin}/recordings/presign`, {
    method: 'POST',
    headers,
    body: JSON.stringify({ recordingId: id, contentType: 'image/png' }),
  });
  const put = await fetchIn(presign.json.uploadUrl, { method: 'PUT', headers: { 'Content-Type': 'image/png' }, body: 'PNGDATA' });
  assert.equal(put.status, 200, JSON.stringify(put));
  assert.equal(cloud.state.uploads.get(id).bytes.toString(), 'PNGDATA');

  // Chromium retries a request once when a kept-alive connection closes without an answer, so a drop that
  // shall reach the page is scripted for every request.
  const drop = cloud.fail('bot/upcoming', { drop: true });
  const dropped = await fetchIn(`${cloud.apiOrigin}/bot/upcoming`, { headers });
  drop.clear();
  assert.match(dropped.error ?? JSON.stringify(dropped), /Failed to fetch/);
  assert.equal((await fetchIn(`${cloud.apiOrigin}/bot/upcoming`, { headers })).status, 200);
});

test('the updater takes the stand-in\'s manifest, verifies the installer and hands it over', async () => {
  const { cloud, driver } = session;
  const check = await invokeIn(page, 'plugin:updater|check', {});
  assert.equal(check.ok?.version, '1.0.7', JSON.stringify(check));
  assert.equal(check.ok.currentVersion, '1.0.6');
  const asked = cloud.requestsTo('downloads/desktop/latest.json', 'GET');
  assert.equal(asked.length, 1);
  assert.equal(asked[0].headers['user-agent'], 'tallowick-desktop/1.0.6', 'the program asked, through its setting');
  const install = await downloadAndInstall(check.ok.rid);
  assert.equal(install.err, undefined);
  assert.equal(install.events[0], 'Started');
  assert.equal(install.events.at(-1), 'Finished');
  await waitForStderr(driver, '[updater] handed over the installer of version 1.0.7');

  cloud.setUpdate({ version: '1.0.8', signedBytes: Buffer.from('not the installer') });
  const next = await invokeIn(page, 'plugin:updater|check', {});
  assert.equal(next.ok?.version, '1.0.8');
  const refused = await downloadAndInstall(next.ok.rid);
  assert.equal(refused.err, 'the installer does not match its signature');
  assert.equal(refused.events.includes('Finished'), false);
});

test('a later launch hands the sign-in link over to the page', async () => {
  await listenIn(page, 'deep-link://new-url');
  await session.signIn('tok-ann');
  const [message] = await waitSeen(page, 'deep-link://new-url');
  assert.deepEqual(message.payload, ['tallowick://auth?token=tok-ann']);
});
