// The stand-in's upload target: refusals, stalls, uploads longer than what is kept, the processing schedule
// and the road of one recording in the request log.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { request } from 'node:https';
import { after, before, beforeEach, test } from 'node:test';
import { startCloud } from './server.mjs';

const TOKEN = 'tok-up';
let cloud;

before(async () => {
  cloud = await startCloud({ users: [{ id: 'u1', token: TOKEN }], keepUploadBytes: 1024 });
  cloud.setUploadOrigin(cloud.origin);
});
after(() => cloud?.close());
beforeEach(() => {
  cloud.reset();
  cloud.setUploadOrigin(cloud.origin);
});

// One request to the stand-in; `body` is a Buffer, written in chunks of 16 KiB. Answers { status, text } or,
// when the connection ends without an answer, { status: null }.
function send(method, url, { body, headers = {} } = {}) {
  const target = new URL(url, cloud.origin);
  return new Promise((resolve, reject) => {
    const req = request(
      { host: '127.0.0.1', port: cloud.port, method, path: target.pathname + target.search, ca: cloud.caPem, agent: false, headers },
      (res) => {
        let text = '';
        res.setEncoding('utf8').on('data', (c) => (text += c));
        res.on('end', () => resolve({ status: res.statusCode, text }));
      },
    );
    req.on('error', (error) => (error.code === 'ECONNRESET' || error.code === 'EPIPE' ? resolve({ status: null }) : reject(error)));
    if (body) for (let i = 0; i < body.length; i += 16384) req.write(body.subarray(i, i + 16384));
    req.end();
  });
}
const api = async (path, body) => {
  const answer = await send('POST', `/${path}`, {
    body: Buffer.from(JSON.stringify(body)),
    headers: { Host: 'api.tallowick.example', Authorization: `Bearer ${TOKEN}`, 'Content-Type': 'application/json' },
  });
  return { status: answer.status, json: JSON.parse(answer.text) };
};
async function presigned(contentType = 'audio/wav') {
  const id = (await api('recordings', { title: 'T', durationSeconds: 1, type: 'memo' })).json.recording.id;
  const { uploadUrl } = (await api('recordings/presign', { recordingId: id, contentType })).json;
  return { id, uploadUrl };
}
const put = (url, body, contentType = 'audio/wav') => send('PUT', url, { body, headers: { 'Content-Type': contentType } });

test('an upload longer than what is kept keeps its length and digest; the road is read back in order', async () => {
  const { id, uploadUrl } = await presigned();
  const body = Buffer.alloc(200_000, 7);
  assert.equal((await put(uploadUrl, body)).status, 200);
  assert.deepEqual(cloud.state.uploads.get(id), {
    contentType: 'audio/wav',
    bytes: null,
    size: body.length,
    sha256: createHash('sha256').update(body).digest('hex'),
  });
  assert.equal((await api('processing/start', { recordingId: id })).status, 200);
  assert.deepEqual(
    cloud.roadOf(id).map((r) => `${r.method} ${r.route} ${r.status}`),
    ['POST recordings 201', 'POST recordings/presign 200', 'PUT upload/{id} 200', 'POST processing/start 200'],
  );
  assert.deepEqual(cloud.roadOf('rec-other'), []);
});

test('refused uploads are read in full and answered with the status; nothing is stored', async () => {
  const refusal = cloud.refuseUploads({ times: 1 });
  const { id, uploadUrl } = await presigned();
  const refused = await put(uploadUrl, Buffer.alloc(50_000));
  assert.equal(refused.status, 403);
  assert.match(refused.text, /AccessDenied/);
  assert.equal(cloud.state.uploads.has(id), false);
  assert.equal((await put(uploadUrl, Buffer.from('ok'))).status, 200, 'only one was refused');
  refusal.clear();
  cloud.refuseUploads({ status: 500 });
  assert.equal((await put(uploadUrl, Buffer.from('x'))).status, 500);
});

test('a stalled upload stops being read after the given bytes and gets no answer until released', async () => {
  const stall = cloud.stallUploads({ afterBytes: 1000 });
  const { id, uploadUrl } = await presigned();
  const answer = put(uploadUrl, Buffer.alloc(4_000_000));
  assert.equal(await stall.reached, 1000);
  stall.release();
  assert.deepEqual(await answer, { status: null });
  assert.equal(cloud.state.uploads.has(id), false);
  assert.equal((await put(uploadUrl, Buffer.from('ok'))).status, 200, 'the stall is over');
});

test('a stalled upload that is resumed is read to its end and taken', async () => {
  const stall = cloud.stallUploads({ afterBytes: 1000, times: 1 });
  const { id, uploadUrl } = await presigned();
  const body = Buffer.alloc(4_000_000, 7);
  const answer = put(uploadUrl, body);
  assert.equal(await stall.reached, 1000);
  stall.resume();
  assert.equal((await answer).status, 200);
  const stored = cloud.state.uploads.get(id);
  assert.equal(stored.size, body.length);
  assert.equal(stored.sha256, createHash('sha256').update(body).digest('hex'));
});

test('a recording goes through the processing schedule after processing starts', async () => {
  cloud.setProcessing([
    { afterMs: 20, status: 'summarizing' },
    { afterMs: 60, status: 'ready' },
  ]);
  const { id, uploadUrl } = await presigned();
  await put(uploadUrl, Buffer.from('RIFF'));
  await api('processing/start', { recordingId: id });
  const recording = cloud.state.recordings.find((r) => r.id === id);
  assert.equal(recording.status, 'transcribing');
  const seen = new Set();
  while (recording.status !== 'ready') {
    seen.add(recording.status);
    await new Promise((r) => setImmediate(r));
  }
  assert.deepEqual([...seen], ['transcribing', 'summarizing']);
});
