// The stand-in's presigned upload target and the processing that follows an upload: a PUT is read as a
// stream (any size; its bytes are kept up to a limit, its length and SHA-256 always), it can be told to
// refuse or to stall, and a recording whose processing started turns "ready" on a schedule. The road of one
// recording (create, presign, PUT, processing) can be read back from the request log.
import { createHash } from 'node:crypto';

// Bytes of one upload kept in memory (state.uploads[id].bytes); a longer upload keeps its length and digest only.
export const KEEP_UPLOAD_BYTES = 64 * 1024 * 1024;

// options: keepBytes (KEEP_UPLOAD_BYTES), processing ([{ afterMs, status }], the states a recording goes
// through after "processing/start"; readyAfterMs N is [{ afterMs: N, status: 'ready' }]).
export function makeUploads(options = {}) {
  const keepBytes = options.keepBytes ?? KEEP_UPLOAD_BYTES;
  let behaviours = []; // { kind: 'refuse' | 'stall', ..., times }
  let timers = new Set();
  let processing = scheduleOf(options);
  const stalled = new Set(); // requests held by a stall, released by release() or close()

  function scheduleOf(o) {
    if (o.processing) return [...o.processing];
    if (o.readyAfterMs !== undefined) return [{ afterMs: o.readyAfterMs, status: 'ready' }];
    return [];
  }

  function nextBehaviour() {
    const b = behaviours[0];
    if (!b) return null;
    if (b.times !== undefined && --b.times <= 0) behaviours.shift();
    return b;
  }

  function add(behaviour) {
    behaviours.push(behaviour);
    return behaviour;
  }

  // Reads the PUT's body; answers the status it sent. `grant` checks the request (signature, Content-Type, no
  // Authorization) and throws the stand-in's HttpError; `store(id, record)` keeps what came.
  async function receive(req, res, { cors, grant, store, route }) {
    const behaviour = nextBehaviour();
    const hash = createHash('sha256');
    const kept = [];
    let size = 0;
    let stall = behaviour?.kind === 'stall' ? behaviour : null;
    await new Promise((resolve, reject) => {
      const onData = (chunk) => {
        const room = stall ? Math.max(0, stall.afterBytes - size) : chunk.length;
        const taken = chunk.subarray(0, Math.min(room, chunk.length));
        hash.update(taken);
        if (size < keepBytes) kept.push(taken.subarray(0, keepBytes - size));
        size += taken.length;
        if (stall && size >= stall.afterBytes) {
          // Stop reading: the sender's window fills and it waits, as with a server that stopped answering.
          req.pause();
          req.off('data', onData);
          const held = {
            req,
            res,
            resolve: () => resolve('released'),
            // Reads on to the end, from the rest of this chunk, and the upload is taken as if it had never
            // stood still.
            resume: () => {
              stalled.delete(held);
              stall.held = stall.held.filter((h) => h !== held);
              stall = null;
              onData(chunk.subarray(taken.length));
              req.on('data', onData);
              req.resume();
            },
          };
          stalled.add(held);
          stall.reached.resolve(size);
          stall.held.push(held);
          if (stall.released) held.resolve();
          else if (stall.resumed) held.resume();
        }
      };
      req.on('data', onData);
      req.on('end', () => resolve('end'));
      req.on('error', reject);
      req.on('close', () => resolve('closed'));
    });
    if (stall) {
      stall.held = stall.held.filter((h) => h.req !== req);
      for (const h of stalled) if (h.req === req) stalled.delete(h);
      res.socket?.destroy();
      return 'stalled';
    }
    if (behaviour?.kind === 'refuse') {
      res.writeHead(behaviour.status, { 'Content-Type': 'application/xml', ...cors });
      res.end(behaviour.body);
      return behaviour.status;
    }
    const g = grant();
    const bytes = Buffer.concat(kept);
    store(g.recordingId, {
      contentType: g.contentType,
      bytes: size <= keepBytes ? bytes : null,
      size,
      sha256: hash.digest('hex'),
    });
    res.writeHead(200, { ...cors, ETag: `"${route.params.id}"`, 'Content-Length': 0 });
    res.end();
    return 200;
  }

  // After "processing/start" answered: the recording goes through the schedule's states.
  function started(recording) {
    for (const step of processing) {
      const timer = setTimeout(() => {
        timers.delete(timer);
        recording.status = step.status;
      }, step.afterMs);
      timers.add(timer);
    }
  }

  function clear() {
    behaviours = [];
    for (const t of timers) clearTimeout(t);
    timers = new Set();
    for (const h of stalled) {
      h.req.destroy();
      h.resolve();
    }
    stalled.clear();
    processing = scheduleOf(options);
  }

  return {
    receive,
    started,
    clear,
    // What the cloud object offers (docs/cloud-stand-in.md).
    api: {
      // The next `times` PUTs (default all) are read in full, then refused with `status` (403) and an XML body.
      refuseUploads({ status = 403, body = '<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>', times } = {}) {
        const b = add({ kind: 'refuse', status, body, times });
        return { clear: () => (behaviours = behaviours.filter((x) => x !== b)) };
      },
      // The next `times` PUTs (default all) stop being read after `afterBytes` (0) and get no answer until
      // release(), which drops their connections, or resume(), which reads them on to their end and takes them.
      // `reached` resolves with the bytes read once one stalls.
      stallUploads({ afterBytes = 0, times } = {}) {
        let resolveReached;
        const reached = new Promise((r) => (resolveReached = r));
        const b = add({ kind: 'stall', afterBytes, times, held: [], released: false, resumed: false, reached: { resolve: resolveReached } });
        return {
          reached,
          release() {
            b.released = true;
            behaviours = behaviours.filter((x) => x !== b);
            for (const h of b.held) h.resolve();
          },
          resume() {
            b.resumed = true;
            behaviours = behaviours.filter((x) => x !== b);
            for (const h of [...b.held]) h.resume();
          },
        };
      },
      // The states a recording goes through after its processing starts: [{ afterMs, status }].
      setProcessing(steps) {
        processing = [...steps];
      },
    },
  };
}

// The requests of one recording's upload road in the log, preflights left out: POST "recordings" (the one
// that answered this id), "recordings/presign", the PUT, "processing/start" and "share/create".
export function roadOf(requests, recordingId) {
  return requests.filter((r) => {
    if (r.method === 'OPTIONS') return false;
    if (r.method === 'POST' && r.route === 'recordings') return r.answer?.recording?.id === recordingId;
    if (r.method === 'PUT' && r.route === 'upload/{id}') return r.path === `upload/${encodeURIComponent(recordingId)}`;
    return ['recordings/presign', 'processing/start', 'share/create'].includes(r.route) && r.body?.recordingId === recordingId;
  });
}
