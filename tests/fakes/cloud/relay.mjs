// The stand-in's pairing relay: the WebSocket "/ws/corvane/device" of the service, where the desktop pairs by
// the six-digit code that the editor extension shows, then streams transcripts to it. The extension's side is
// the test: it hands out codes, reads what the desktop sent and sends commands and statuses back. A small
// WebSocket server of its own (text frames, ping, close), so the stand-in keeps no dependencies.
import { createHash } from 'node:crypto';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
export const RELAY_PATH = '/ws/corvane/device';
const FRAME_LIMIT = 1024 * 1024;

function frame(opcode, payload) {
  const n = payload.length;
  const head = n < 126 ? Buffer.from([0x80 | opcode, n]) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  if (n >= 126 && n < 65536) {
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(n, 2);
  } else if (n >= 65536) {
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  return Buffer.concat([head, payload]);
}

// One connection: parses the client's masked frames and calls onText for each text message.
class Connection {
  constructor(socket, onText, onClose) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.open = true;
    this.parts = [];
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.parse(onText);
    });
    const closed = () => {
      if (!this.open) return;
      this.open = false;
      onClose(this);
    };
    socket.on('close', closed);
    socket.on('error', closed);
  }

  parse(onText) {
    for (;;) {
      const b = this.buffer;
      if (b.length < 2) return;
      const fin = (b[0] & 0x80) !== 0;
      const opcode = b[0] & 0x0f;
      const masked = (b[1] & 0x80) !== 0;
      let len = b[1] & 0x7f;
      let at = 2;
      if (len === 126) {
        if (b.length < 4) return;
        len = b.readUInt16BE(2);
        at = 4;
      } else if (len === 127) {
        if (b.length < 10) return;
        len = Number(b.readBigUInt64BE(2));
        at = 10;
      }
      if (!masked || len > FRAME_LIMIT) return this.close(1002);
      if (b.length < at + 4 + len) return;
      const mask = b.subarray(at, at + 4);
      const payload = Buffer.from(b.subarray(at + 4, at + 4 + len));
      for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
      this.buffer = b.subarray(at + 4 + len);
      if (opcode === 0x8) return this.close(1000);
      if (opcode === 0x9) this.write(frame(0xa, payload));
      else if (opcode === 0x1 || opcode === 0x0) {
        this.parts.push(payload);
        if (fin) {
          const text = Buffer.concat(this.parts).toString('utf8');
          this.parts = [];
          onText(this, text);
        }
      }
    }
  }

  write(bytes) {
    if (this.open && !this.socket.destroyed) this.socket.write(bytes);
  }

  send(message) {
    this.write(frame(0x1, Buffer.from(typeof message === 'string' ? message : JSON.stringify(message))));
  }

  close(code = 1000) {
    if (!this.open) return;
    const body = Buffer.alloc(2);
    body.writeUInt16BE(code);
    this.write(frame(0x8, body));
    this.socket.end();
  }
}

// The relay of one stand-in. `users()` answers the service's users (for the tokens), `admits(origin)` whether
// a page of that origin may connect.
export function makeRelay({ users, admits }) {
  const connections = new Set();
  const codes = new Map(); // code -> extension name
  const messages = []; // { type, payload } as received from the desktop, in order
  const waiters = [];
  let paired = null; // the connection that paired

  const settle = () => {
    for (let i = waiters.length - 1; i >= 0; i--) {
      if (waiters[i].test()) waiters.splice(i, 1)[0].resolve();
    }
  };

  function onText(conn, text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    messages.push(message);
    if (message?.type === 'pair_request') {
      const p = message.payload ?? {};
      const user = users().find((u) => u.token === p.token);
      if (!user) conn.send({ type: 'error', payload: { message: 'Not signed in' } });
      else if (!codes.has(p.code)) conn.send({ type: 'error', payload: { message: 'Invalid or expired pairing code' } });
      else {
        const name = codes.get(p.code);
        codes.delete(p.code);
        paired = conn;
        conn.send({ type: 'paired', payload: name === null ? {} : { device_name: name } });
      }
    }
    settle();
  }

  return {
    // Takes an upgrade request for the relay's path; answers false for any other path.
    upgrade(req, socket) {
      const url = new URL(req.url, 'https://stand-in');
      if (url.pathname !== RELAY_PATH) return false;
      const key = req.headers['sec-websocket-key'];
      if (req.headers.upgrade?.toLowerCase() !== 'websocket' || !key) {
        socket.end('HTTP/1.1 400 Bad Request\r\n\r\n');
        return true;
      }
      if (!admits(req.headers.origin)) {
        socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
        return true;
      }
      const accept = createHash('sha1').update(key + GUID).digest('base64');
      socket.write(
        'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
          `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
      );
      socket.setNoDelay(true);
      const conn = new Connection(socket, onText, (c) => {
        connections.delete(c);
        if (paired === c) paired = null;
        settle();
      });
      connections.add(conn);
      settle();
      return true;
    },
    // The extension shows a code; `name` is the name the desktop is told (null: none is sent).
    addCode(code, name = 'VS Code on ws-1') {
      codes.set(String(code), name);
    },
    messages,
    // What the desktop sent of one type.
    sent: (type) => messages.filter((m) => m.type === type),
    get connections() {
      return connections.size;
    },
    get isPaired() {
      return paired !== null;
    },
    // Sends a message to the paired desktop (a "command" or a "status").
    send(message) {
      if (!paired) throw new Error('relay: no desktop is paired');
      paired.send(message);
    },
    // Resolves once test() holds (checked after every message and connection change), within timeoutMs.
    until(test, timeoutMs = 30_000) {
      if (test()) return Promise.resolve();
      return new Promise((resolve, reject) => {
        const w = { test, resolve };
        waiters.push(w);
        setTimeout(() => {
          const i = waiters.indexOf(w);
          if (i === -1) return;
          waiters.splice(i, 1);
          reject(new Error(`relay: condition not met in ${timeoutMs} ms; messages: ${JSON.stringify(messages)}`));
        }, timeoutMs).unref();
      });
    },
    closeAll() {
      for (const c of connections) c.socket.destroy();
      connections.clear();
      paired = null;
    },
    reset() {
      this.closeAll();
      codes.clear();
      messages.length = 0;
    },
  };
}
