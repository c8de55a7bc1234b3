// A stand-in for the cloud service on 127.0.0.1, over HTTPS with a certificate of a test authority made for the
// run: the service API (every path the interface calls), the presigned upload target, the update manifest with
// an installer signed by a test minisign key, and a few pages of the product website. All state is in memory.
// docs/cloud-stand-in.md describes it; `node tests/fakes/cloud/server.mjs --help` runs it by hand.
import { createServer } from 'node:https';
import { randomBytes } from 'node:crypto';
import { rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeMinisignKey } from './minisign.mjs';
import { makeTestPki } from './pki.mjs';
import { makeRelay } from './relay.mjs';
import { ApiState, HttpError, demoData } from './state.mjs';
import { withMeetingRoads } from './meetings.mjs';
import { makeUploads, roadOf } from './uploads.mjs';

export { demoData };

// The interface's built-in origins; the browser reaches them through its host-resolver rules.
export const DEFAULT_HOSTS = Object.freeze({
  api: 'api.tallowick.example',
  website: 'tallowick.example',
  storage: 'uploads.storage.tallowick.example',
});
export const UPDATE_PATH = '/downloads/desktop/latest.json';
export const UPDATER_TARGET = 'windows-x86_64';
const BODY_LIMIT = 64 * 1024 * 1024;

function sendJson(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolveBody, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        reject(new HttpError(413, 'Request body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolveBody(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function page(title, body) {
  const escape = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  return `<!doctype html><meta charset="utf-8"><title>${escape(title)}</title><h1>${escape(title)}</h1>${body}`;
}

// Starts the stand-in. Options (all optional):
//   appOrigin     the origin (or list of origins) whose pages may call the API and the upload target (CORS);
//                 setAppOrigin() changes it later
//   users         [{ id, email, name, token, botAutoJoinEnabled }]; default one user, "user-1" / "token-1"
//   recordings    list entries with optional detail fields (state.mjs); default none
//   events, meetings, agentSteps, liveZoom, liveTeams, previewTier, joinOutcome, autoReady: state.mjs
//   previewTiers               capture/preview tiers by the link's host (meetings.mjs)
//   readyAfterMs, processing   the states a recording goes through after "processing/start" (uploads.mjs)
//   keepUploadBytes            the longest upload whose bytes are kept (64 MiB); longer ones keep size and digest
//   update        { version, notes, installer (bytes), name, chunked, signedBytes, signature } or null (the
//                 manifest answers 404); default version "1.0.7" with a small installer
//   uploadOrigin  the origin of the presigned upload URLs; default https://uploads.storage.tallowick.example
//   hosts         the service's host names (DEFAULT_HOSTS)
//   port          the port on 127.0.0.1; default 0, any free port
export async function startCloud(options = {}) {
  const hosts = { ...DEFAULT_HOSTS, ...(options.hosts ?? {}) };
  const pki = makeTestPki({ names: [hosts.api, hosts.website, hosts.storage] });
  const key = makeMinisignKey();
  const requests = [];
  let failures = [];
  let allowed = new Set();
  const setAppOrigin = (origins) => {
    allowed = new Set([origins ?? []].flat());
  };
  setAppOrigin(options.appOrigin);

  const apiOrigin = `https://${hosts.api}`;
  const websiteOrigin = `https://${hosts.website}`;
  const storageOrigin = `https://${hosts.storage}`;
  let origin; // https://127.0.0.1:PORT, once listening
  let uploadOrigin = options.uploadOrigin ?? storageOrigin;
  const {
    update: initialUpdate,
    hosts: _h,
    appOrigin: _a,
    port: _p,
    uploadOrigin: _u,
    readyAfterMs,
    processing,
    keepUploadBytes,
    ...data
  } = options;
  const uploads = makeUploads({ readyAfterMs, processing, keepBytes: keepUploadBytes });
  const defaults = structuredClone(data);
  const newState = () =>
    withMeetingRoads(new ApiState({ ...structuredClone(defaults), websiteOrigin, uploadOrigin: () => uploadOrigin }), defaults);
  let state = newState();

  let update;
  const setUpdate = (spec) => {
    if (spec === null) {
      update = null;
      return;
    }
    const version = spec?.version ?? '1.0.7';
    const installer = Buffer.from(spec?.installer ?? `tallowick test installer ${version} ${randomBytes(8).toString('hex')}\n`);
    const name = spec?.name ?? `tallowick-${version}-setup.exe`;
    update = {
      version,
      notes: spec?.notes ?? 'Fixes and improvements.',
      pubDate: spec?.pubDate ?? new Date().toISOString(),
      name,
      installer,
      chunked: Boolean(spec?.chunked),
      // The signature of the installer, or of `signedBytes` (so that it does not hold), or one given as it is.
      signature: spec?.signature ?? key.signature(spec?.signedBytes ?? installer, `timestamp:0\tfile:${name}`),
    };
  };
  setUpdate(initialUpdate === null ? null : (initialUpdate ?? {}));

  const corsHeaders = (req) => {
    const from = req.headers.origin;
    if (!from || !allowed.has(from)) return {};
    return { 'Access-Control-Allow-Origin': from, Vary: 'Origin' };
  };

  const failureFor = (method, route) => {
    const i = failures.findIndex(
      (f) => (!f.method || f.method === method) && (f.path === route.path || f.path === route.template),
    );
    if (i === -1) return null;
    const f = failures[i];
    if (f.times !== undefined && --f.times <= 0) failures.splice(i, 1);
    return f;
  };

  async function answerFailure(res, f, cors) {
    if (f.delayMs) await new Promise((r) => setTimeout(r, f.delayMs));
    if (f.until) await f.until;
    if (f.drop) {
      res.socket?.destroy();
      return;
    }
    const status = f.status ?? 500;
    if (f.body === undefined && (status === 204 || status === 304)) {
      res.writeHead(status, cors);
      res.end();
    } else if (typeof f.body === 'string') {
      res.writeHead(status, { 'Content-Type': f.contentType ?? 'text/html', ...cors });
      res.end(f.body);
    } else {
      sendJson(res, status, f.body ?? { error: 'Internal server error' }, cors);
    }
  }

  function serveWebsite(res, path) {
    const user = state.users[0];
    let body = '';
    if (path === 'login' || path === 'signup') {
      const link = user ? `tallowick://auth?token=${encodeURIComponent(user.token)}` : 'tallowick://auth';
      body = `<p><a id="deep-link" href="${link}">Open Tallowick AI</a></p>`;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page(`Tallowick AI: /${path}`, body));
    return 200;
  }

  function serveUpdate(res, path) {
    if (update && path === UPDATE_PATH.slice(1)) {
      const url = `${origin}/downloads/desktop/${update.name}`;
      sendJson(res, 200, {
        version: update.version,
        notes: update.notes,
        pub_date: update.pubDate,
        platforms: { [UPDATER_TARGET]: { url, signature: update.signature } },
      });
      return 200;
    }
    if (update && path === `downloads/desktop/${update.name}`) {
      const headers = { 'Content-Type': 'application/octet-stream' };
      if (!update.chunked) headers['Content-Length'] = update.installer.length;
      res.writeHead(200, headers);
      res.end(update.installer);
      return 200;
    }
    sendJson(res, 404, { error: 'Not found' });
    return 404;
  }

  function preflight(req, res, cors) {
    const ok = Boolean(cors['Access-Control-Allow-Origin']) && Boolean(req.headers['access-control-request-method']);
    res.writeHead(
      ok ? 204 : 403,
      ok
        ? {
            ...cors,
            'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE',
            'Access-Control-Allow-Headers': 'Content-Type, Authorization',
            'Access-Control-Max-Age': '600',
          }
        : {},
    );
    res.end();
    return ok ? 204 : 403;
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'https://stand-in');
    const host = (req.headers.host ?? '').replace(/:\d+$/, '');
    const website = host === hosts.website;
    const path = url.pathname.replace(/^\/+/, '');
    const entry = {
      method: req.method,
      host,
      path,
      route: undefined,
      query: Object.fromEntries(url.searchParams),
      url: req.url,
      headers: { ...req.headers },
      body: undefined,
      status: undefined,
      at: Date.now(),
    };
    requests.push(entry);
    const cors = website ? {} : corsHeaders(req);
    try {
      if (!website && req.method === 'PUT') {
        const route = state.route(req.method, path);
        if (route.upload && !failures.some((f) => (!f.method || f.method === 'PUT') && (f.path === path || f.path === route.template))) {
          entry.route = route.template;
          entry.status = await uploads.receive(req, res, {
            cors,
            route,
            grant: () => state.uploadGrant(route, url.searchParams, req.headers),
            store: (id, record) => state.uploads.set(id, record),
          });
          return;
        }
      }
      const raw = await readBody(req);
      entry.rawBody = raw;
      if (raw.length > 0) {
        const text = raw.toString('utf8');
        try {
          entry.body = JSON.parse(text);
        } catch {
          entry.body = text;
        }
      }
      if (req.method === 'OPTIONS' && !website) {
        entry.status = preflight(req, res, cors);
        return;
      }
      const route = website ? { path, template: path } : state.route(req.method, path);
      entry.route = route.template;
      const failure = failureFor(req.method, route);
      if (failure) {
        entry.status = failure.drop ? 'dropped' : (failure.status ?? 500);
        entry.scripted = true;
        await answerFailure(res, failure, cors);
        return;
      }
      if (website) {
        entry.status = serveWebsite(res, path);
      } else if (path.startsWith('downloads/desktop/')) {
        entry.status = serveUpdate(res, path);
      } else {
        const answer = state.call(req.method, route, {
          query: url.searchParams,
          authorization: req.headers.authorization,
          body: entry.body,
        });
        entry.status = answer.status ?? 200;
        entry.answer = answer.body;
        if (route.template === 'processing/start') uploads.started(state.recordingOf(state.userOf(req.headers.authorization), entry.body.recordingId));
        sendJson(res, entry.status, answer.body, cors);
      }
    } catch (error) {
      const known = error instanceof HttpError;
      if (!known) console.error('cloud stand-in:', error);
      entry.status = known ? error.status : 500;
      if (res.headersSent) {
        res.destroy();
      } else if (known && error.contentType) {
        res.writeHead(entry.status, { 'Content-Type': error.contentType, ...cors });
        res.end(error.message);
      } else {
        sendJson(res, entry.status, { error: known ? error.message : 'Internal server error' }, cors);
      }
    }
  }

  const server = createServer({ key: pki.keyPem, cert: pki.certPem }, (req, res) => {
    handle(req, res).catch((error) => {
      console.error('cloud stand-in:', error);
      res.destroy();
    });
  });
  server.on('tlsClientError', () => {});
  // The pairing relay's WebSocket, on the API's name only.
  const relay = makeRelay({ users: () => state.users, admits: (from) => Boolean(from) && allowed.has(from) });
  server.on('upgrade', (req, socket) => {
    const host = (req.headers.host ?? '').replace(/:\d+$/, '');
    socket.on('error', () => {});
    const mine = (host === hosts.api || host === '127.0.0.1') && relay.upgrade(req, socket);
    if (!mine && server.listenerCount('upgrade') === 1) {
      socket.end('HTTP/1.1 404 Not Found\r\n\r\n');
    }
  });
  try {
    await new Promise((resolveListen, reject) => {
      server.once('error', reject);
      server.listen(options.port ?? 0, '127.0.0.1', resolveListen);
    });
  } catch (error) {
    rmSync(pki.dir, { recursive: true, force: true });
    throw error;
  }
  const { port } = server.address();
  origin = `https://127.0.0.1:${port}`;

  const hostResolverRules = [
    ...[hosts.api, hosts.website, hosts.storage].map((h) => `MAP ${h} 127.0.0.1:${port}`),
    'EXCLUDE 127.0.0.1',
  ].join(', ');
  let closed = false;

  return {
    origin,
    port,
    hosts,
    apiOrigin,
    websiteOrigin,
    storageOrigin,
    caFile: pki.caFile,
    caPem: pki.caPem,
    certFile: pki.certFile,
    spkiHash: pki.spkiHash,
    pubkey: key.pubkey,
    updateEndpoint: `${origin}${UPDATE_PATH}`,
    hostResolverRules,
    // Chromium's options that make it reach and trust this stand-in under the service's names.
    chromiumArgs: [`--host-resolver-rules=${hostResolverRules}`, `--ignore-certificate-errors-spki-list=${pki.spkiHash}`],
    // The program's run-time settings that make its native side reach and trust this stand-in (the live
    // dictation address answers 404, so dictation fails here rather than look for the real service).
    env: {
      SSL_CERT_FILE: pki.caFile,
      // curl, which the native upload runs, takes its trusted certificates from here, not from SSL_CERT_FILE.
      CURL_CA_BUNDLE: pki.caFile,
      TALLOWICK_UPDATE_ENDPOINT: `${origin}${UPDATE_PATH}`,
      TALLOWICK_UPDATER_PUBKEY: key.pubkey,
      TALLOWICK_API_WS: `wss://127.0.0.1:${port}/ws/dictate`,
    },
    // Every request, in order: { method, host, path (relative, without the query), route (the template it
    // matched, e.g. "recordings/{id}"), query, url, headers, body (JSON parsed, else text), rawBody, status,
    // answer (the API's JSON answer) }. An upload's body is in state.uploads, not here.
    requests,
    // The logged requests of one recording's upload road (uploads.mjs).
    roadOf: (recordingId) => roadOf(requests, recordingId),
    ...uploads.api,
    get state() {
      return state;
    },
    // The pairing relay (relay.mjs): addCode(code, name), messages, sent(type), send(message), until(test),
    // connections, isPaired.
    relay,
    get update() {
      return update;
    },
    signUpdate: (bytes, comment) => key.signature(bytes, comment),
    setUpdate,
    setAppOrigin,
    setUploadOrigin(next) {
      uploadOrigin = next;
    },
    // The logged requests to a path or a route template, optionally of one method.
    requestsTo(path, method) {
      return requests.filter((r) => (r.path === path || r.route === path) && (!method || r.method === method));
    },
    // Scripts the answer to the requests for `path` (a concrete relative path or a template such as
    // "recordings/{id}"): { method, status (default 500), body (a record is sent as JSON, a text as it is with
    // `contentType`, default text/html), delayMs, until (a promise awaited first), drop (closes the
    // connection without an answer), times (how many requests; default all until cleared) }. Preflights are
    // answered as usual. Answers a handle with clear().
    fail(path, spec = {}) {
      const f = { path: path.replace(/^\/+/, ''), ...spec };
      failures.push(f);
      return {
        clear() {
          failures = failures.filter((x) => x !== f);
        },
      };
    },
    clearFailures() {
      failures = [];
    },
    // Back to the state it started with: data, failures, the log, the update and the upload origin (the app
    // origin stays).
    reset() {
      failures = [];
      uploads.clear();
      requests.length = 0;
      uploadOrigin = options.uploadOrigin ?? storageOrigin;
      state = newState();
      relay.reset();
      setUpdate(initialUpdate === null ? null : (initialUpdate ?? {}));
    },
    addUser: (user) => state.addUser(user),
    addRecording: (recording) => state.addRecording(recording),
    async close() {
      if (closed) return;
      closed = true;
      relay.closeAll();
      uploads.clear();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
      rmSync(pki.dir, { recursive: true, force: true });
    },
  };
}

const USAGE = `Usage: node tests/fakes/cloud/server.mjs [--port N] [--app-origin ORIGIN]... [--empty]
Runs the cloud stand-in on 127.0.0.1 until interrupted and prints its settings as JSON: its origin, the CA file
to trust, Chromium's options, the program's environment and the demo user's token. --empty starts without the
demo recordings.`;

async function main(argv) {
  const appOrigins = [];
  let port = 0;
  let empty = false;
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') port = Number(argv[++i]);
    else if (a === '--app-origin') appOrigins.push(argv[++i]);
    else if (a === '--empty') empty = true;
    else {
      console.log(USAGE);
      process.exit(a === '--help' || a === '-h' ? 0 : 2);
    }
  }
  const demo = demoData();
  const cloud = await startCloud({ ...demo, appOrigin: appOrigins, port, recordings: empty ? [] : demo.recordings });
  const settings = {
    origin: cloud.origin,
    apiOrigin: cloud.apiOrigin,
    caFile: cloud.caFile,
    spkiHash: cloud.spkiHash,
    chromiumArgs: cloud.chromiumArgs,
    env: cloud.env,
    appOrigins,
    token: demo.users[0].token,
  };
  console.log(JSON.stringify(settings, null, 2));
  const stop = () => cloud.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}
