// A stand-in for the speech model's public host for the browser tests: HTTPS on 127.0.0.1 with a test
// authority of its own (makeTestPki of the cloud stand-in), one file at MODEL_PATH, ranges honoured. The first
// answer can be held after its first half until the test releases it and then cut, so that a test sees the
// download's progress and then its failure. It records the Range header of every request.
import { createServer } from 'node:https';
import { rmSync } from 'node:fs';
import { makeTestPki } from '../fakes/cloud/pki.mjs';

export const MODEL_PATH = '/models/ggml-base.en.bin';

export async function startModelHost({ body, cutFirst = false }) {
  const pki = makeTestPki({ names: ['localhost'] });
  const ranges = [];
  const waiters = new Set();
  const changed = () => {
    for (const w of [...waiters]) w();
  };
  let release = null;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  let halfSent = false;

  const server = createServer({ key: pki.keyPem, cert: pki.certPem }, (req, res) => {
    if (new URL(req.url, 'https://127.0.0.1').pathname !== MODEL_PATH) {
      res.writeHead(404).end();
      return;
    }
    const range = req.headers.range ?? '';
    ranges.push(range);
    changed();
    const from = Number(/^bytes=(\d+)-$/.exec(range)?.[1] ?? 0);
    if (from > 0 && from < body.length) {
      res.writeHead(206, {
        'Content-Length': body.length - from,
        'Content-Range': `bytes ${from}-${body.length - 1}/${body.length}`,
        'Accept-Ranges': 'bytes',
      });
      res.end(body.subarray(from));
      return;
    }
    res.writeHead(200, { 'Content-Length': body.length, 'Accept-Ranges': 'bytes' });
    if (!cutFirst || ranges.length > 1) {
      res.end(body);
      return;
    }
    // The first answer: half of the file, held until the test releases it, then the connection cut.
    res.write(body.subarray(0, body.length >> 1), () => {
      halfSent = true;
      changed();
    });
    void released.then(() => res.socket?.destroy());
  });
  server.on('tlsClientError', () => {});

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();

  return {
    url: `https://127.0.0.1:${port}${MODEL_PATH}`,
    caFile: pki.caFile,
    caPem: pki.caPem,
    /** The Range header of every request so far ('' for none). */
    ranges: () => [...ranges],
    /** Whether the held first answer has sent its half. */
    halfSent: () => halfSent,
    /** Resolves once `done()` holds, tested after every request and write; rejects after `ms`. */
    until(done, what, ms = 30_000) {
      return new Promise((resolve, reject) => {
        const w = () => {
          if (!done()) return;
          clearTimeout(timer);
          waiters.delete(w);
          resolve();
        };
        const timer = setTimeout(() => {
          waiters.delete(w);
          reject(new Error(`model host: timed out waiting for ${what}; ranges: ${JSON.stringify(ranges)}`));
        }, ms);
        waiters.add(w);
        w();
      });
    },
    /** Cuts the held first answer. */
    cut: () => release(),
    async close() {
      release();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      rmSync(pki.dir, { recursive: true, force: true });
    },
  };
}
