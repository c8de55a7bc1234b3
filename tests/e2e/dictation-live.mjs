// A stand-in for the service's live-dictation WebSocket ("/ws/dictate") for the browser tests: TLS on
// 127.0.0.1 with a test authority of its own (makeTestPki of the cloud stand-in), the auth frame checked, and a
// script of messages sent once a number of audio frames have arrived. It records what each client sent.
import { createServer } from 'node:https';
import { rmSync } from 'node:fs';
import { WebSocketServer } from 'ws';
import { makeTestPki } from '../fakes/cloud/pki.mjs';

export const LIVE_PATH = '/ws/dictate';

// `script`: [{ afterFrames: N, message: {...} }] sent in order, each once N binary frames have arrived.
// `token`: the token the auth frame must carry; another closes the connection with 4001.
export async function startLiveStandIn({ script = [], token } = {}) {
  const pki = makeTestPki({ names: ['localhost'] });
  const server = createServer({ key: pki.keyPem, cert: pki.certPem }, (req, res) => {
    res.writeHead(404).end();
  });
  server.on('tlsClientError', () => {});
  const wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
  const sessions = [];
  const waiters = new Set();
  const changed = () => {
    for (const w of [...waiters]) w();
  };

  server.on('upgrade', (req, socket, head) => {
    if (new URL(req.url, 'https://127.0.0.1').pathname !== LIVE_PATH) {
      socket.end('HTTP/1.1 404 Not Found\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const s = { auth: null, frames: 0, closeRequested: false, closed: false, sent: [] };
      sessions.push(s);
      changed();
      let next = 0;
      const send = (message) => {
        s.sent.push(message);
        ws.send(JSON.stringify(message));
      };
      const due = () => {
        while (next < script.length && s.frames >= script[next].afterFrames) send(script[next++].message);
      };
      ws.on('message', (data, isBinary) => {
        if (isBinary) {
          s.frames++;
          if (s.auth) due();
        } else {
          let m;
          try {
            m = JSON.parse(String(data));
          } catch {
            return;
          }
          if (m.type === 'auth') {
            s.auth = m;
            if (token !== undefined && m.token !== token) {
              ws.close(4001, 'unauthorized');
              return;
            }
            send({ type: 'ready' });
            due();
          } else if (m.type === 'close') {
            s.closeRequested = true;
            ws.close(1000);
          }
        }
        changed();
      });
      ws.on('close', () => {
        s.closed = true;
        changed();
      });
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `wss://127.0.0.1:${port}${LIVE_PATH}`,
    caFile: pki.caFile,
    sessions,
    // Resolves once `done(sessions)` holds; rejects after `ms`.
    waitUntil(done, ms = 20_000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (!done(sessions)) return;
          clearTimeout(timer);
          waiters.delete(check);
          resolve(sessions);
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`live stand-in: timed out; sessions: ${JSON.stringify(sessions)}`));
        }, ms);
        waiters.add(check);
        check();
      });
    },
    async close() {
      for (const ws of wss.clients) ws.terminate();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      rmSync(pki.dir, { recursive: true, force: true });
    },
  };
}
