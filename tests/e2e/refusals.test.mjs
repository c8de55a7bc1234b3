// What the loopback server refuses to a client that is not the window's own page: a WebSocket to the bridge
// without the window's token, from another origin or under another host name, and the page without its token.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { Driver } from './harness.mjs';

let driver;
let base; // the main window's address: http://127.0.0.1:PORT/index.html?token=...

before(async () => {
  driver = await Driver.start();
  base = new URL(await driver.address('main'));
});

after(async () => {
  await driver?.stop();
});

// Opens a WebSocket; resolves with {socket} once open, or with the refused upgrade's {status, body}.
function connect(url, options) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, options);
    socket.once('open', () => resolve({ socket }));
    socket.once('unexpected-response', (req, res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => {
        req.destroy();
        resolve({ status: res.statusCode, body });
      });
    });
    socket.once('error', reject);
  });
}

function nextMessage(socket) {
  return new Promise((resolve, reject) => {
    socket.once('message', (data) => resolve(JSON.parse(String(data))));
    socket.once('error', reject);
  });
}

// A GET with the Host header as given; resolves with the status and body.
function get(path, host) {
  return new Promise((resolve, reject) => {
    const req = request(
      { host: base.hostname, port: base.port, path, headers: { Host: host } },
      (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (body += chunk));
        res.on('end', () => resolve({ status: res.statusCode, body }));
      },
    );
    req.on('error', reject);
    req.end();
  });
}

test('the bridge socket opens only for the window token, its origin and its host', async () => {
  const token = base.searchParams.get('token');
  const host = base.host;
  const origin = base.origin;
  const wrong = token.replace(/./g, (c) => (c === '0' ? '1' : '0'));
  const ipc = (t) => `ws://${host}/__tw/ipc${t === undefined ? '' : `?token=${t}`}`;
  const refused = [
    { name: 'wrong token', url: ipc(wrong), origin },
    { name: 'no token', url: ipc(undefined), origin },
    { name: 'another origin', url: ipc(token), origin: 'http://evil.example' },
    { name: 'no origin', url: ipc(token) },
    { name: 'another host name', url: ipc(token), origin, host: `localhost:${base.port}` },
  ];
  for (const c of refused) {
    const answer = await connect(c.url, {
      ...(c.origin ? { origin: c.origin } : {}),
      ...(c.host ? { headers: { Host: c.host } } : {}),
    });
    answer.socket?.terminate();
    assert.equal(answer.status, 403, `${c.name}: ${JSON.stringify(answer.status ?? 'opened')}`);
  }

  const { socket } = await connect(ipc(token), { origin });
  assert.ok(socket, 'the window token, origin and host open the socket');
  try {
    const reply = nextMessage(socket);
    socket.send(JSON.stringify({ id: 1, cmd: 'dictate_is_active', args: {} }));
    assert.deepEqual(await reply, { id: 1, ok: false });
  } finally {
    socket.terminate();
  }
});

test('a list of calls is answered in one frame; a call of it that is refused gets no answer, the others go on', async () => {
  const token = base.searchParams.get('token');
  const { socket } = await connect(`ws://${base.host}/__tw/ipc?token=${token}`, { origin: base.origin });
  try {
    const reply = nextMessage(socket);
    socket.send(
      JSON.stringify([
        { id: 1, cmd: 'dictate_is_active', args: {} },
        { id: -1, cmd: 'dictate_is_active' },
        'no call',
        { id: 2, cmd: 'nope' },
        { id: 3, cmd: 'dictate_current_duration_ms' },
      ]),
    );
    assert.deepEqual(await reply, [
      { id: 1, ok: false },
      { id: 2, err: 'Command nope not found' },
      { id: 3, ok: 0 },
    ]);
    // An empty list is refused; a call alone after it is answered alone.
    const next = nextMessage(socket);
    socket.send('[]');
    socket.send(JSON.stringify({ id: 4, cmd: 'dictate_is_active', args: {} }));
    assert.deepEqual(await next, { id: 4, ok: false });
  } finally {
    socket.terminate();
  }
});

test('the page is served only with a window token and under its own host', async () => {
  const token = base.searchParams.get('token');
  const host = base.host;
  const cases = [
    { name: 'no token', path: '/index.html', host, status: 403 },
    { name: 'wrong token', path: `/index.html?token=${'0'.repeat(token.length)}`, host, status: 403 },
    { name: 'another host name', path: `/index.html?token=${token}`, host: `localhost:${base.port}`, status: 403 },
    { name: 'window token', path: `/index.html?token=${token}`, host, status: 200 },
  ];
  for (const c of cases) {
    const answer = await get(c.path, c.host);
    assert.equal(answer.status, c.status, c.name);
    if (c.status === 200) assert.match(answer.body, /<div id="root"><\/div>/);
    else assert.doesNotMatch(answer.body, /<script/, `${c.name}: nothing of the page is sent`);
  }
});
