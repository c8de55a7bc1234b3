// What the loopback server does with clients that send too much, read too little or hold too many connections:
// documents nested too deep, call ids out of the page's range, a page that stops reading, connections without a
// token and running out of descriptors. Every client here is a plain socket on 127.0.0.1.
import assert from 'node:assert/strict';
import { connect as tcpConnect } from 'node:net';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { Driver, eventually, idleFlood, invokeIn, launchBrowser, openPage, pageConsoleErrors } from './harness.mjs';

const MAX_DEPTH = 128;
const TOO_DEEP = `JSON nested deeper than ${MAX_DEPTH} levels`;
// No test here waits for ever, whatever the server does.
const limit = { timeout: 60_000 };

let driver;
let base; // the main window's address

before(async () => {
  driver = await Driver.start();
  base = new URL(await driver.address('main'));
});

after(async () => {
  await driver?.stop();
});

// The bridge socket of a window, as its page opens it.
function openBridge(address) {
  const url = new URL(address);
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://${url.host}/__tw/ipc?token=${url.searchParams.get('token')}`, {
      origin: url.origin,
      maxPayload: 256 * 1024 * 1024,
    });
    socket.once('open', () => resolve(socket));
    socket.once('error', reject);
    socket.on('error', () => {});
  });
}

// Resolves once check() holds; rejects after `ms`.
const waitUntil = (check, ms, what) => eventually(check, { ms, what });

// Collects the socket's frames; `until(id)` resolves with the answer to that call id.
function answers(socket) {
  const seen = [];
  const waiting = new Map();
  socket.on('message', (data) => {
    const m = JSON.parse(String(data));
    seen.push(m);
    if (typeof m.id === 'number') waiting.get(m.id)?.(m);
  });
  return {
    seen,
    until: (id) =>
      new Promise((resolve, reject) => {
        const found = seen.find((m) => m.id === id);
        if (found) return resolve(found);
        waiting.set(id, resolve);
        socket.once('close', () => reject(new Error(`the socket closed before the answer to call ${id}`)));
      }),
  };
}

const nested = (levels, inner = '') => '['.repeat(levels) + inner + ']'.repeat(levels);

test('a frame nested deeper than the limit is refused with the reason, and the program goes on', limit, async () => {
  const socket = await openBridge(base.href);
  const replies = answers(socket);
  try {
    // The frame's object and `args` are two levels; the payload brings the rest.
    const deep = nested(100_000);
    const cases = [
      { cmd: 'plugin:event|emit', args: `{"event":"deep","payload":${deep}}` },
      { cmd: 'plugin:event|emit_to', args: `{"target":{"kind":"Any"},"event":"deep","payload":${deep}}` },
      { cmd: 'plugin:window|set_size', args: `{"value":{"Physical":${deep}}}` },
      { cmd: 'plugin:window|set_position', args: `{"value":${deep}}` },
      { cmd: 'plugin:event|emit', args: `{"event":"deep","payload":${nested(MAX_DEPTH - 1)}}` },
    ];
    let id = 1;
    for (const c of cases) {
      socket.send(`{"id":${id},"cmd":${JSON.stringify(c.cmd)},"args":${c.args}}`);
      assert.deepEqual(await replies.until(id), { id, err: TOO_DEEP }, c.cmd);
      id++;
    }
    // Exactly at the limit: read and carried out.
    socket.send(`{"id":${id},"cmd":"plugin:event|emit","args":{"event":"deep","payload":${nested(MAX_DEPTH - 2)}}}`);
    assert.deepEqual(await replies.until(id), { id, ok: null });
  } finally {
    socket.terminate();
  }
});

test('one 16 MiB frame of "[" is refused at once while another window is served', limit, async () => {
  const main = await openBridge(base.href);
  const hud = await openBridge(await driver.address('dictate-hud'));
  const mainReplies = answers(main);
  const hudReplies = answers(hud);
  try {
    const head = '{"id":1,"cmd":"dictate_is_active","args":';
    main.send(head + '['.repeat(16 * 1024 * 1024 - head.length));
    hud.send(JSON.stringify({ id: 1, cmd: 'dictate_is_active', args: {} }));
    assert.deepEqual(await hudReplies.until(1), { id: 1, ok: false });
    assert.deepEqual(await mainReplies.until(1), { id: 1, err: TOO_DEEP });
    main.send(JSON.stringify({ id: 2, cmd: 'dictate_is_active', args: {} }));
    assert.deepEqual(await mainReplies.until(2), { id: 2, ok: false });
  } finally {
    main.terminate();
    hud.terminate();
  }
});

test('a call id outside what a page can send is refused, not answered under another number', limit, async () => {
  const socket = await openBridge(base.href);
  const replies = answers(socket);
  try {
    const refused = ['-1', '9007199254740992', '18446744073709551615', '1.5', '"3"', 'null'];
    for (const id of refused) socket.send(`{"id":${id},"cmd":"dictate_is_active","args":{}}`);
    for (const id of [0, 9007199254740991, 7]) socket.send(JSON.stringify({ id, cmd: 'dictate_is_active', args: {} }));
    await replies.until(7);
    assert.deepEqual(
      replies.seen.map((m) => m.id),
      [0, 9007199254740991, 7],
    );
  } finally {
    socket.terminate();
  }
});

test('a page that stops reading is disconnected before its backlog grows without bound', limit, async () => {
  const socket = await openBridge(base.href);
  const replies = answers(socket);
  try {
    socket.send(JSON.stringify({ id: 1, cmd: 'plugin:event|listen', args: { event: 'flood', handler: 1 } }));
    await replies.until(1);
    const closed = new Promise((resolve) => socket.once('close', resolve));
    // Each emit comes back to this socket as a 1 MiB event; nothing is read meanwhile.
    socket.pause();
    const calls = 160;
    const payload = JSON.stringify('x'.repeat(1024 * 1024));
    for (let id = 2; id < 2 + calls; id++)
      socket.send(`{"id":${id},"cmd":"plugin:event|emit","args":{"event":"flood","payload":${payload}}}`);
    const last = replies.until(1 + calls).then(
      () => 'all answered',
      () => 'closed',
    );
    socket.resume();
    assert.equal(await Promise.race([last, closed.then(() => 'closed')]), 'closed');
    assert.ok(replies.seen.length < 2 * calls, `${replies.seen.length} frames arrived`);
  } finally {
    socket.terminate();
  }
});

// Opens a TCP connection; resolves once connected, with a promise of its end.
function rawConnection(port) {
  return new Promise((resolve, reject) => {
    const socket = tcpConnect({ host: '127.0.0.1', port });
    socket.on('error', () => {});
    const ended = new Promise((r) => socket.once('close', r));
    socket.once('connect', () => resolve({ socket, ended }));
    socket.once('error', reject);
  });
}

// One HTTP/1.1 request written as given; resolves with the status line's code.
function rawRequest(port, head) {
  return new Promise((resolve, reject) => {
    const socket = tcpConnect({ host: '127.0.0.1', port }, () => socket.write(head));
    let text = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      text += chunk;
      const m = /^HTTP\/1\.1 (\d+)/.exec(text);
      if (m) {
        socket.destroy();
        resolve(Number(m[1]));
      }
    });
    socket.on('error', reject);
    socket.on('close', () => reject(new Error(`closed without an answer: ${JSON.stringify(text)}`)));
  });
}

test('a request with two Host headers is refused', limit, async () => {
  const host = base.host;
  const path = `${base.pathname}${base.search}`;
  const cases = [
    { name: 'one Host', hosts: [host], status: 200 },
    { name: 'the same Host twice', hosts: [host, host], status: 400 },
    { name: 'ours, then another', hosts: [host, `localhost:${base.port}`], status: 400 },
    { name: 'another, then ours', hosts: [`localhost:${base.port}`, host], status: 400 },
  ];
  for (const c of cases) {
    const head = `GET ${path} HTTP/1.1\r\n${c.hosts.map((h) => `Host: ${h}\r\n`).join('')}Connection: close\r\n\r\n`;
    assert.equal(await rawRequest(Number(base.port), head), c.status, c.name);
  }
  const upgrade =
    `GET /__tw/ipc${base.search} HTTP/1.1\r\nHost: ${host}\r\nHost: ${host}\r\nOrigin: ${base.origin}\r\n` +
    'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n';
  assert.equal(await rawRequest(Number(base.port), upgrade), 400, 'the bridge socket');
});

test('connections that show no token are bounded in number', limit, async () => {
  const port = Number(base.port);
  const opened = [];
  try {
    for (let i = 0; i < 100; i++) opened.push(await rawConnection(port));
    const ended = new Set();
    opened.forEach((c, i) => c.ended.then(() => ended.add(i)));
    // At most 64 are kept: each one over the bound closes the oldest.
    await waitUntil(() => ended.size >= 36, 5_000, 'the connections over the bound to be closed');
    for (let i = 0; i < 36; i++) assert.ok(ended.has(i), `connection ${i}, one of the oldest, was closed`);
    // The rest are closed too once their short time to show a token has passed.
    await waitUntil(() => ended.size === 100, 10_000, 'every connection without a token to be closed');
  } finally {
    for (const c of opened) c.socket.destroy();
  }
  // Once the server has seen them go, a page loads again.
  const page = `GET ${base.pathname}${base.search} HTTP/1.1\r\nHost: ${base.host}\r\nConnection: close\r\n\r\n`;
  const status = await eventually(() => rawRequest(port, page).catch(() => undefined), {
    done: (s) => s === 200,
    what: 'a page to load again',
    ms: 10_000,
  });
  assert.equal(status, 200);
});

test('a page with its token loads while more idle sockets than the bound keep reconnecting', limit, async () => {
  const port = Number(base.port);
  const flood = idleFlood(port, 80);
  const browser = await launchBrowser();
  try {
    // The bound is reached: the server is closing the flood's oldest sockets to make room.
    await waitUntil(() => flood.closedByServer() >= 40, 10_000, 'the server to close the oldest idle sockets');
    for (const window of ['main', 'dictate-hud']) {
      const page = await openPage(browser.context, await driver.address(window));
      try {
        assert.equal(page.record.response.status(), 200, window);
        // Its scripts, styles and fonts came, and its bridge answers.
        assert.deepEqual(page.record.pageErrors, [], window);
        assert.deepEqual(pageConsoleErrors(page), [], window);
        assert.deepEqual(await invokeIn(page, 'dictate_is_active'), { ok: false }, window);
      } finally {
        await page.close();
      }
    }
    // The sockets of the flood that opened meanwhile are still being turned away, oldest first.
    const before = flood.closedByServer();
    await waitUntil(() => flood.closedByServer() > before, 10_000, 'the flood to go on');
  } finally {
    flood.stop();
    await browser.close();
  }
});

test('accepting goes on after the process ran out of descriptors', limit, async () => {
  const limited = await Driver.start({ wrap: ['prlimit', '--nofile=256', '--'] });
  try {
    const address = new URL(await limited.address('main'));
    const port = Number(address.port);
    const script = `GET /__tw/window.js${address.search} HTTP/1.1\r\nHost: ${address.host}\r\n\r\n`;
    // Connections that show the token are not bounded: these use up the descriptors.
    const held = [];
    try {
      for (let i = 0; i < 300; i++) {
        const c = await rawConnection(port);
        c.socket.write(script);
        held.push(c);
      }
      await waitUntil(() => /cannot accept a connection/.test(limited.stderr), 10_000, 'the server to run out');
    } finally {
      for (const c of held) c.socket.destroy();
    }
    const page = `GET ${address.pathname}${address.search} HTTP/1.1\r\nHost: ${address.host}\r\nConnection: close\r\n\r\n`;
    assert.equal(await rawRequest(port, page), 200);
    assert.match(limited.stderr, /cannot accept a connection: Too many open files/);
  } finally {
    await limited.stop();
  }
});
