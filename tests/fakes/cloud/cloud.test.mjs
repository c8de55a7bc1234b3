// The cloud stand-in itself: its certificate, the token check, paging and search, the upload road, CORS, the
// scripted failures, the request log and the signed update.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { request } from 'node:https';
import { connect as tlsConnect } from 'node:tls';
import { dirname, join } from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { verifyMinisign } from './minisign.mjs';
import { startCloud } from './server.mjs';

const APP = 'http://127.0.0.1:4242';
const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures', 'updater');

let cloud;

before(async () => {
  cloud = await startCloud({
    appOrigin: APP,
    users: [
      { id: 'u1', email: 'ann@example.test', token: 'tok-ann' },
      { id: 'u2', email: 'bob@example.test', token: 'tok-bob' },
    ],
    recordings: [{ id: 'r-bob', title: 'Bob only', ownerId: 'u2' }],
  });
});

after(() => cloud?.close());

beforeEach(() => cloud.reset());

// One request to the stand-in under a host name (TLS name and Host header); answers status, headers, the raw
// body and the body parsed as JSON (undefined when it is not JSON). `peer` is the server's certificate.
function call(method, path, { token, body, headers = {}, host = 'api.tallowick.example', ca = cloud.caPem } = {}) {
  return new Promise((resolve, reject) => {
    const text = body === undefined ? undefined : typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
    const req = request(
      {
        host: '127.0.0.1',
        port: cloud.port,
        servername: host === '127.0.0.1' ? undefined : host,
        method,
        path: `/${path}`,
        ...(ca ? { ca } : {}),
        agent: false,
        headers: {
          Host: host,
          ...(body !== undefined && typeof body === 'object' && !Buffer.isBuffer(body) ? { 'Content-Type': 'application/json' } : {}),
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
          ...headers,
        },
      },
      (res) => {
        const chunks = [];
        const peer = res.socket.getPeerX509Certificate?.();
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const raw = Buffer.concat(chunks);
          let json;
          try {
            json = JSON.parse(raw.toString('utf8'));
          } catch {
            json = undefined;
          }
          resolve({ status: res.statusCode, headers: res.headers, raw, json, peer });
        });
      },
    );
    req.on('error', reject);
    req.end(text);
  });
}

const get = (path, token = 'tok-ann', options = {}) => call('GET', path, { token, ...options });
const post = (path, body, token = 'tok-ann', options = {}) => call('POST', path, { token, body, ...options });

test('the certificate holds for the service names and 127.0.0.1 under the test authority only', async () => {
  for (const host of ['api.tallowick.example', 'tallowick.example', 'uploads.storage.tallowick.example', '127.0.0.1']) {
    const res = await call('GET', 'downloads/desktop/latest.json', { host });
    assert.equal(res.status, 200, host);
    const spki = res.peer.publicKey.export({ type: 'spki', format: 'der' });
    assert.equal(createHash('sha256').update(spki).digest('base64'), cloud.spkiHash);
  }
  await assert.rejects(call('GET', 'auth/me', { ca: false }), /self.signed|unable to get local issuer|unable to verify/);
  await assert.rejects(call('GET', 'auth/me', { host: 'other.example' }), /altnames|does not match/);
});

test('every API path needs a known token; answers refer to the token owner only', async () => {
  const paths = [
    ['GET', 'auth/me'],
    ['GET', 'recordings?limit=10&offset=0'],
    ['POST', 'recordings'],
    ['GET', 'recordings/r-bob'],
    ['POST', 'share/create'],
    ['GET', 'bot/upcoming'],
    ['POST', 'agent/step'],
    ['GET', 'capture/preview?url=x'],
  ];
  for (const [method, path] of paths) {
    for (const token of [undefined, 'tok-nobody']) {
      const res = await call(method, path, { token, body: method === 'POST' ? {} : undefined });
      assert.equal(res.status, 401, `${method} ${path} with ${token}`);
      assert.equal(typeof res.json.error, 'string');
    }
  }
  const bad = await call('GET', 'auth/me', { headers: { Authorization: 'tok-ann' } });
  assert.equal(bad.status, 401, 'the Bearer form is required');

  assert.deepEqual((await get('auth/me')).json.user, { id: 'u1', email: 'ann@example.test', name: 'User 1', botAutoJoinEnabled: false });
  assert.equal((await get('recordings/r-bob', 'tok-bob')).status, 200);
  assert.deepEqual((await get('recordings/r-bob')).json, { error: 'Recording not found' });
  assert.deepEqual((await get('recordings?limit=10')).json.recordings, []);
  assert.equal((await get('no/such/path')).status, 404);
});

test('the list pages newest first, filters by type and searches titles', async () => {
  for (let i = 0; i < 25; i++)
    cloud.addRecording({
      id: `r${i}`,
      title: i % 5 === 0 ? `Weekly Sync & Plan ${i}` : `Memo ${i}`,
      type: i % 2 ? 'memo' : 'meeting',
      createdAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(),
      ownerId: 'u1',
    });
  const ids = async (query) => (await get(`recordings?${query}`)).json.recordings.map((r) => r.id);
  assert.deepEqual(await ids('limit=3&offset=0'), ['r24', 'r23', 'r22']);
  assert.deepEqual(await ids('limit=3&offset=23'), ['r1', 'r0']);
  assert.deepEqual(await ids('limit=3&offset=25'), []);
  assert.deepEqual(await ids('limit=2&offset=1&type=memo'), ['r21', 'r19']);
  assert.deepEqual(await ids('limit=10&offset=0&type=screenshot'), []);
  assert.deepEqual(await ids(`search=${encodeURIComponent('sync & PLAN')}&limit=10`), ['r20', 'r15', 'r10', 'r5', 'r0']);
  assert.deepEqual(await ids('search=memo&limit=10'), ['r24', 'r23', 'r22', 'r21', 'r19', 'r18', 'r17', 'r16', 'r14', 'r13']);
  const page = (await get('recordings?limit=3&offset=0')).json;
  assert.deepEqual(Object.keys(page.recordings[0]).sort(), [
    'audioUrl', 'createdAt', 'durationSeconds', 'id', 'mediaType', 'status', 'thumbnailUrl', 'title', 'type',
  ]);
  assert.equal(page.total, 25);
  for (const query of ['limit=0', 'limit=101', 'limit=x', 'limit=5&offset=-1'])
    assert.equal((await get(`recordings?${query}`)).status, 400, query);
});

test('an upload runs POST recordings, presign, PUT with the content type, then processing', async () => {
  const created = await post('recordings', { title: 'Call', durationSeconds: 12.5, type: 'memo' });
  assert.equal(created.status, 201);
  const id = created.json.recording.id;
  assert.equal(created.json.recording.status, 'uploading');
  assert.equal((await post('processing/start', { recordingId: id })).status, 400, 'nothing stored yet');

  const { uploadUrl } = (await post('recordings/presign', { recordingId: id, contentType: 'audio/wav' })).json;
  const target = new URL(uploadUrl);
  assert.equal(target.origin, 'https://uploads.storage.tallowick.example');
  const put = (contentType, extra = {}, path = `${target.pathname.slice(1)}${target.search}`) =>
    call('PUT', path, { host: target.hostname, body: Buffer.from('RIFF....WAVE'), headers: { 'Content-Type': contentType, ...extra } });
  assert.equal((await put('audio/webm')).status, 403, 'another content type');
  assert.equal((await put('audio/wav', { Authorization: 'Bearer tok-ann' })).status, 400, 'an Authorization header');
  assert.equal((await put('audio/wav', {}, `upload/${id}?signature=forged`)).status, 403, 'a forged signature');
  assert.equal(cloud.state.uploads.has(id), false);
  assert.equal((await put('audio/wav')).status, 200);
  assert.deepEqual(cloud.state.uploads.get(id), {
    contentType: 'audio/wav',
    bytes: Buffer.from('RIFF....WAVE'),
    size: 12,
    sha256: createHash('sha256').update('RIFF....WAVE').digest('hex'),
  });

  assert.equal((await post('processing/start', { recordingId: id })).status, 200);
  assert.equal((await get(`recordings/${id}`)).json.recording.status, 'transcribing');

  cloud.setUploadOrigin(cloud.origin);
  const again = (await post('recordings/presign', { recordingId: id, contentType: 'audio/wav' })).json.uploadUrl;
  assert.ok(again.startsWith(`${cloud.origin}/upload/`), again);

  for (const body of [
    { durationSeconds: 1, type: 'memo' },
    { title: 'x', durationSeconds: '1', type: 'memo' },
    { title: 'x', durationSeconds: 1, type: 'video' },
    { title: 'x', durationSeconds: 1, type: 'upload', mediaType: 'audio' },
  ])
    assert.equal((await post('recordings', body)).status, 400, JSON.stringify(body));
});

test('CORS admits the app origin only, preflights included', async () => {
  const preflight = (origin, method = 'PATCH') =>
    call('OPTIONS', 'recordings/r1', {
      headers: { Origin: origin, 'Access-Control-Request-Method': method, 'Access-Control-Request-Headers': 'authorization,content-type' },
    });
  const ok = await preflight(APP);
  assert.equal(ok.status, 204);
  assert.equal(ok.headers['access-control-allow-origin'], APP);
  assert.match(ok.headers['access-control-allow-methods'], /PATCH/);
  assert.match(ok.headers['access-control-allow-headers'], /Authorization/);
  for (const other of ['http://127.0.0.1:4243', 'https://evil.example', 'null']) {
    const refused = await preflight(other);
    assert.equal(refused.status, 403, other);
    assert.equal(refused.headers['access-control-allow-origin'], undefined);
    const simple = await get('auth/me', 'tok-ann', { headers: { Origin: other } });
    assert.equal(simple.headers['access-control-allow-origin'], undefined, other);
  }
  assert.equal((await get('auth/me', 'tok-ann', { headers: { Origin: APP } })).headers['access-control-allow-origin'], APP);
  const refusal = await get('auth/me', 'wrong', { headers: { Origin: APP } });
  assert.equal(refusal.headers['access-control-allow-origin'], APP, 'refusals are readable by the page');

  cloud.setAppOrigin(['http://127.0.0.1:5555']);
  assert.equal((await preflight(APP)).status, 403);
  assert.equal((await preflight('http://127.0.0.1:5555')).status, 204);
  cloud.reset();
  assert.equal((await preflight('http://127.0.0.1:5555')).status, 204, 'reset keeps the app origin');
  cloud.setAppOrigin(APP);
});

test('failures are scripted per path and method: status, text body, delay, dropped connection, count', async () => {
  cloud.fail('auth/me', { status: 500, body: { error: 'Database down' }, times: 1 });
  assert.deepEqual(await get('auth/me').then((r) => [r.status, r.json]), [500, { error: 'Database down' }]);
  assert.equal((await get('auth/me')).status, 200, 'times: 1 ends after one answer');

  cloud.fail('recordings/{id}', { method: 'PATCH', status: 502, body: '<html>Bad gateway</html>' });
  const html = await call('PATCH', 'recordings/r-bob', { token: 'tok-bob', body: { title: 'x' } });
  assert.equal(html.status, 502);
  assert.equal(html.raw.toString(), '<html>Bad gateway</html>');
  assert.equal(html.headers['content-type'], 'text/html');
  assert.equal((await get('recordings/r-bob', 'tok-bob')).status, 200, 'other methods are not affected');

  const preflight = await call('OPTIONS', 'recordings/r-bob', { headers: { Origin: APP, 'Access-Control-Request-Method': 'PATCH' } });
  assert.equal(preflight.status, 204, 'preflights are answered as usual');

  cloud.fail('recordings/{id}/comments/{commentId}', { method: 'DELETE', status: 204 });
  const empty = await call('DELETE', 'recordings/r-bob/comments/c1', { token: 'tok-bob' });
  assert.deepEqual([empty.status, empty.raw.length], [204, 0]);

  cloud.fail('bot/meetings', { drop: true });
  await assert.rejects(get('bot/meetings'), /socket hang up|ECONNRESET/);

  let release;
  const handle = cloud.fail('zoom/live', { until: new Promise((r) => (release = r)), status: 503 });
  let settled = false;
  const held = get('zoom/live').then((r) => ((settled = true), r));
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(settled, false, 'held until released');
  release();
  assert.equal((await held).status, 503);
  handle.clear();
  assert.equal((await get('zoom/live')).status, 200);

  const started = Date.now();
  cloud.fail('bot/teams-live', { delayMs: 120, status: 200, body: { liveMeeting: { joinUrl: 'https://teams.microsoft.com/x', subject: 'S' } } });
  assert.equal((await get('bot/teams-live')).json.liveMeeting.subject, 'S');
  assert.ok(Date.now() - started >= 100);

  cloud.reset();
  assert.equal((await get('bot/meetings')).status, 200, 'reset clears every failure');
});

test('the request log keeps method, path, query, headers and body', async () => {
  await post('share/create', { recordingId: 'nope' }, 'tok-ann', { headers: { Origin: APP } });
  await get(`recordings?search=${encodeURIComponent('a b')}&limit=10`);
  assert.equal(cloud.requests.length, 2);
  const [share, search] = cloud.requests;
  assert.equal(share.method, 'POST');
  assert.equal(share.path, 'share/create');
  assert.deepEqual(share.body, { recordingId: 'nope' });
  assert.equal(share.headers.authorization, 'Bearer tok-ann');
  assert.equal(share.headers['content-type'], 'application/json');
  assert.equal(share.headers.origin, APP);
  assert.equal(share.status, 404);
  assert.deepEqual(search.query, { search: 'a b', limit: '10' });
  assert.equal(cloud.requestsTo('recordings', 'GET').length, 1);
});

test('the update manifest offers an installer signed by the test key', async () => {
  const manifest = (await call('GET', 'downloads/desktop/latest.json', { host: '127.0.0.1' })).json;
  assert.equal(manifest.version, '1.0.7');
  const { url, signature } = manifest.platforms['windows-x86_64'];
  assert.ok(url.startsWith(`${cloud.origin}/downloads/desktop/`), url);
  const installer = await call('GET', new URL(url).pathname.slice(1), { host: '127.0.0.1' });
  assert.equal(installer.status, 200);
  assert.equal(Number(installer.headers['content-length']), installer.raw.length);
  assert.match(verifyMinisign(cloud.pubkey, signature, installer.raw).trustedComment, /file:tallowick-1\.0\.7-setup\.exe/);
  assert.throws(() => verifyMinisign(cloud.pubkey, signature, Buffer.concat([installer.raw, Buffer.from('x')])), /does not match/);

  // The verifier reads the minisign tool's own files, so the stand-in's files are in the tool's format.
  const real = (name) => readFileSync(join(fixtures, name));
  const realKey = real('minisign.pub').toString('base64');
  assert.equal(verifyMinisign(realKey, real('installer.bin.minisig').toString('base64'), real('installer.bin')).keyId, 'B1A2D98CC76A0184');
  assert.throws(() => verifyMinisign(realKey, signature, installer.raw), /another key/);

  cloud.setUpdate({ version: '2.0.0', installer: Buffer.alloc(300_000, 7), chunked: true, signedBytes: Buffer.from('other') });
  const next = (await call('GET', 'downloads/desktop/latest.json', { host: '127.0.0.1' })).json;
  const big = await call('GET', new URL(next.platforms['windows-x86_64'].url).pathname.slice(1), { host: '127.0.0.1' });
  assert.equal(big.headers['content-length'], undefined);
  assert.equal(big.headers['transfer-encoding'], 'chunked');
  assert.equal(big.raw.length, 300_000);
  assert.throws(() => verifyMinisign(cloud.pubkey, next.platforms['windows-x86_64'].signature, big.raw), /does not match/);

  cloud.setUpdate(null);
  assert.equal((await call('GET', 'downloads/desktop/latest.json', { host: '127.0.0.1' })).status, 404);
});

test('detail, rename, comments, action items and share links', async () => {
  const r = cloud.addRecording({
    title: 'Review',
    ownerId: 'u1',
    transcript: { fullText: 'hello' },
    actionItems: [{ id: 'a1', text: 'Do it', isCompleted: false }],
  });
  const detail = (await get(`recordings/${r.id}`)).json;
  assert.equal(detail.recording.title, 'Review');
  assert.equal(detail.transcript.fullText, 'hello');
  assert.deepEqual(detail.actionItems, [{ id: 'a1', text: 'Do it', isCompleted: false }]);

  assert.equal((await call('PATCH', `recordings/${r.id}`, { token: 'tok-ann', body: { title: 'Renamed' } })).status, 200);
  assert.equal((await call('PATCH', `recordings/${r.id}`, { token: 'tok-ann', body: { title: ' ' } })).status, 400);
  assert.equal((await get(`recordings/${r.id}`)).json.recording.title, 'Renamed');

  assert.equal((await call('PATCH', `recordings/${r.id}/action-items/a1`, { token: 'tok-ann', body: { isCompleted: true } })).status, 200);
  assert.equal((await get(`recordings/${r.id}`)).json.actionItems[0].isCompleted, true);
  assert.equal((await call('PATCH', `recordings/${r.id}/action-items/zz`, { token: 'tok-ann', body: { isCompleted: true } })).status, 404);

  const mention = { offset: 0, length: 4, userId: 'u2', name: 'User 2' };
  const made = await post(`recordings/${r.id}/comments`, { body: '@Bob look', mentions: [mention] });
  assert.equal(made.status, 201);
  assert.equal((await post(`recordings/${r.id}/comments`, { body: 'x', mentions: [{ offset: 0, length: 5 }] })).status, 400);
  const [comment] = (await get(`recordings/${r.id}/comments`)).json.comments;
  assert.deepEqual(comment.bodyMentions, [{ offset: 0, length: 4 }]);
  assert.deepEqual(comment.author, { id: 'u1', name: 'User 1', email: 'ann@example.test' });
  assert.equal(comment.deletedAt, null);
  assert.deepEqual(
    (await get(`recordings/${r.id}/comments/audience`)).json.audience.map((a) => a.userId),
    ['u1', 'u2'],
  );
  assert.equal((await call('DELETE', `recordings/${r.id}/comments/${comment.id}`, { token: 'tok-ann' })).status, 200);
  assert.notEqual((await get(`recordings/${r.id}/comments`)).json.comments[0].deletedAt, null);

  const share = (await post('share/create', { recordingId: r.id })).json;
  assert.equal(share.shareUrl, `https://tallowick.example/s/${share.slug}`);
  assert.equal((await get(`share/recording/${r.id}`)).json.links[0].slug, share.slug);
});

test('the bot paths: upcoming events with exclusions, join, meetings, live meetings and the preview tier', async () => {
  const events = (await get('bot/upcoming')).json.events;
  const series = events.find((e) => e.isRecurring);
  const single = events.find((e) => !e.isRecurring);
  assert.equal(single.isExcluded, false);
  const exclude = await post('bot/exclusions', {
    calendarProvider: series.provider,
    exclusionType: 'series',
    recurringEventId: series.recurringEventId,
    eventTitle: series.title,
  });
  assert.equal(exclude.status, 201);
  assert.equal((await post('bot/exclusions', { calendarProvider: 'google', exclusionType: 'instance' })).status, 400);
  const excluded = (await get('bot/upcoming')).json.events.find((e) => e.id === series.id);
  assert.deepEqual([excluded.isExcluded, excluded.exclusionId], [true, exclude.json.exclusion.id]);
  assert.equal((await call('DELETE', `bot/exclusions/${excluded.exclusionId}`, { token: 'tok-ann' })).status, 200);
  assert.equal((await get('bot/upcoming')).json.events.find((e) => e.id === series.id).isExcluded, false);

  const joined = await post('bot/join', { meetingUrl: 'https://zoom.us/j/123', title: 'Sync', source: 'desktop' });
  assert.deepEqual(joined.json, { capture: { dispatched: true } });
  assert.equal((await post('bot/join', { meetingUrl: 'not a link' })).status, 400);
  const [meeting] = (await get('bot/meetings')).json.meetings;
  assert.deepEqual([meeting.botStatus, meeting.meetingPlatform], ['joining', 'zoom']);
  await call('DELETE', `bot/meetings/${meeting.id}`, { token: 'tok-ann' });
  assert.equal((await get('bot/meetings')).json.meetings[0].botStatus, 'cancelled');
  cloud.state.joinOutcome = { dispatched: false, reason: 'Privacy mode is on' };
  assert.deepEqual((await post('bot/join', { meetingUrl: 'https://meet.google.com/x' })).json.capture, cloud.state.joinOutcome);

  assert.deepEqual((await get('zoom/live')).json, { liveMeeting: null });
  cloud.state.liveZoom = { joinUrl: 'https://zoom.us/j/9', topic: 'Standup' };
  assert.equal((await get('zoom/live')).json.liveMeeting.topic, 'Standup');
  const tier = async (link) => (await get(`capture/preview?url=${encodeURIComponent(link)}`)).json.tier;
  assert.equal(await tier('https://us02web.zoom.us/j/1?pwd=a&b=c'), 'zoom_rtms');
  assert.equal(await tier('https://teams.microsoft.com/l/meetup-join/x'), 'teams_native');
  assert.equal(await tier('https://meet.google.com/abc-defg-hij'), 'google_meet_native');
  assert.equal(await tier('https://example.test/room'), 'privacy_mode');
});

test('agent steps follow the script and check that each step answers the last one', async () => {
  cloud.state.agentSteps.push(
    { responseId: 'resp-1', computerCall: { callId: 'call-1', actions: [{ type: 'click', x: 1, y: 2 }], pendingSafetyChecks: [] }, sessionCostUsd: 0.01 },
    { done: true, text: 'All done', sessionCostUsd: 0.02 },
  );
  assert.equal((await post('agent/step', { sessionId: 's1' })).status, 400, 'a first step needs its task');
  const first = (await post('agent/step', { task: 'Open the notes', sessionId: 's1' })).json;
  assert.deepEqual([first.done, first.computerCall.callId], [false, 'call-1']);
  const next = { previousResponseId: 'resp-1', callId: 'call-1', screenshotBase64: 'iVBOR', acknowledgedSafetyChecks: [], displayWidth: 1920, displayHeight: 1080, sessionId: 's1' };
  assert.equal((await post('agent/step', { ...next, previousResponseId: 'resp-0' })).status, 400);
  assert.equal((await post('agent/step', { ...next, screenshotBase64: undefined })).status, 400);
  const last = (await post('agent/step', next)).json;
  assert.deepEqual([last.done, last.text, last.sessionCostUsd], [true, 'All done', 0.02]);
  assert.equal(typeof last.responseId, 'string');
});

test('the website pages hand the first user\'s token to the deep link', async () => {
  const login = await call('GET', 'login?source=desktop', { host: 'tallowick.example' });
  assert.equal(login.status, 200);
  assert.match(login.raw.toString(), /href="tallowick:\/\/auth\?token=tok-ann"/);
  assert.equal((await call('GET', 'download', { host: 'tallowick.example' })).status, 200);
});

// A WebSocket client of the relay over TLS, masked frames of text only; answers { status, send(obj),
// next() (the next JSON message), closed (a promise) }.
function relayClient({ origin = APP, path = '/ws/corvane/device' } = {}) {
  return new Promise((resolve, reject) => {
    const socket = tlsConnect({ host: '127.0.0.1', port: cloud.port, servername: 'api.tallowick.example', ca: cloud.caPem });
    let buffer = Buffer.alloc(0);
    let upgraded = false;
    const queue = [];
    const waiting = [];
    const closed = new Promise((r) => socket.on('close', r));
    socket.on('error', reject);
    socket.on('secureConnect', () => {
      socket.write(
        `GET ${path} HTTP/1.1\r\nHost: api.tallowick.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\nOrigin: ${origin}\r\n\r\n`,
      );
    });
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end === -1) return;
        const status = Number(buffer.subarray(0, end).toString().split(' ')[1]);
        buffer = buffer.subarray(end + 4);
        upgraded = true;
        resolve({
          status,
          closed,
          send(message) {
            const payload = Buffer.from(JSON.stringify(message));
            const mask = randomBytes(4);
            const masked = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
            socket.write(Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, masked]));
          },
          next: () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r))),
          close: () => socket.destroy(),
        });
      }
      while (buffer.length >= 2 && buffer.length >= 2 + (buffer[1] & 0x7f)) {
        const len = buffer[1] & 0x7f;
        const message = JSON.parse(buffer.subarray(2, 2 + len).toString());
        buffer = buffer.subarray(2 + len);
        if (waiting.length) waiting.shift()(message);
        else queue.push(message);
      }
    });
  });
}

test('the relay pairs a known code and token once, keeps what the desktop sends and passes commands on', async () => {
  assert.equal((await relayClient({ origin: 'https://elsewhere.example' })).status, 403);
  assert.equal((await relayClient({ path: '/ws/other' })).status, 404);
  cloud.relay.addCode('123456', 'VS Code on ws-1');
  const wrong = await relayClient();
  assert.equal(wrong.status, 101);
  wrong.send({ type: 'pair_request', payload: { code: '123456', token: 'nobody' } });
  assert.deepEqual(await wrong.next(), { type: 'error', payload: { message: 'Not signed in' } });
  wrong.send({ type: 'pair_request', payload: { code: '000000', token: 'tok-ann' } });
  assert.deepEqual(await wrong.next(), { type: 'error', payload: { message: 'Invalid or expired pairing code' } });
  wrong.close();

  const desktop = await relayClient();
  desktop.send({ type: 'pair_request', payload: { code: '123456', token: 'tok-ann', device_name: 'Desktop' } });
  assert.deepEqual(await desktop.next(), { type: 'paired', payload: { device_name: 'VS Code on ws-1' } });
  desktop.send({ type: 'transcript', payload: { text: 'hi', is_final: true, segment_id: 'seg_1' } });
  await cloud.relay.until(() => cloud.relay.sent('transcript').length === 1);
  cloud.relay.send({ type: 'command', payload: { action: 'pause' } });
  assert.deepEqual(await desktop.next(), { type: 'command', payload: { action: 'pause' } });
  desktop.close();
  await desktop.closed;
  await cloud.relay.until(() => !cloud.relay.isPaired);

  const again = await relayClient();
  again.send({ type: 'pair_request', payload: { code: '123456', token: 'tok-ann' } });
  assert.equal((await again.next()).type, 'error', 'a code pairs once');
  again.close();
});
