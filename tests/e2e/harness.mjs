// Runs the scenario driver in browser mode and Debian's Chromium as its web view, for the end-to-end tests and
// the transport benchmark, and with startCloudSession the cloud stand-in (tests/fakes/cloud) wired to both.
// Every process started here is ended by stop()/close(), and by the exit of this process at the latest.
// Importing this module first moves the test file into a network namespace of its own (isolation.mjs).
import './isolation.mjs';
import { spawn } from 'node:child_process';
import { connect } from 'node:net';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { inflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startCloud } from '../fakes/cloud/server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const driverPath = process.env.TW_SCENARIO_DRIVER ?? join(repoRoot, 'build', 'tests', 'tw_scenario_driver');

// The native side sets these hashes through the windows' initialisation scripts.
export const REGION_SELECTOR_INIT_SCRIPT = "window.location.hash = '#region-selector?dx=0&dy=0&dw=1920&dh=1080';";

const ANSWER_TIMEOUT_MS = 10_000;
const live = new Set();
process.on('exit', () => {
  for (const child of live) child.kill('SIGKILL');
});

// `subscribe(done, fail)` registers a waiter and returns its removal; rejects after `ms` without an answer.
function waitFor(ms, what, subscribe) {
  return new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => {
      unsubscribe();
      reject(new Error(`timed out after ${ms} ms waiting for ${what}`));
    }, ms);
    const unsubscribe = subscribe(
      (value) => {
        clearTimeout(timer);
        unsubscribe();
        resolvePromise(value);
      },
      (error) => {
        clearTimeout(timer);
        unsubscribe();
        reject(error);
      },
    );
  });
}

export class Driver {
  // Starts `tw_scenario_driver --browser [worldFile]`, with `env` added to this process's environment, and
  // waits for the main window's address. `wrap` is a command line that runs the driver (for example prlimit
  // with its options).
  static async start({ worldFile, env, wrap = [] } = {}) {
    const driver = new Driver(worldFile, env, wrap);
    try {
      await driver.address('main');
    } catch (error) {
      await driver.stop();
      throw error;
    }
    return driver;
  }

  constructor(worldFile, env, wrap = []) {
    const args = ['--browser', ...(worldFile ? [worldFile] : [])];
    const [command, ...line] = [...wrap, driverPath, ...args];
    // Recordings and screenshots land in a data folder of this driver's own unless the test names one.
    this.ownDataHome = env && 'XDG_DATA_HOME' in env ? null : mkdtempSync(join(tmpdir(), 'tw-e2e-data-'));
    this.dataHome = this.ownDataHome ?? env.XDG_DATA_HOME;
    const dataEnv = this.ownDataHome ? { XDG_DATA_HOME: this.ownDataHome } : {};
    this.child = spawn(command, line, {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, ...dataEnv, ...env },
    });
    live.add(this.child);
    this.addresses = new Map();
    this.pending = [];
    this.stderr = '';
    this.stray = []; // lines that are not JSON
    this.exited = null;
    this.watchers = new Set();
    this.exitPromise = new Promise((resolveExit) => {
      // 'close' also follows a failed spawn, which has no 'exit'.
      this.child.on('close', (code, signal) => {
        live.delete(this.child);
        this.exited = { code, signal };
        const error = new Error(`driver exited (${signal ?? code}); stderr: ${this.stderr.trim()}`);
        for (const p of this.pending.splice(0)) p.reject(error);
        for (const w of [...this.watchers]) w.fail(error);
        resolveExit(this.exited);
      });
    });
    this.child.on('error', (error) => {
      this.stderr += `${error.message}\n`;
    });
    this.child.stdin.on('error', () => {});
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => {
      this.stderr += text;
    });
    createInterface({ input: this.child.stdout }).on('line', (text) => this.onLine(text));
  }

  onLine(text) {
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      this.stray.push(text);
      return;
    }
    if (typeof line.address === 'string') {
      this.addresses.set(line.window, line.address);
      for (const w of [...this.watchers]) w.seen(line.window);
      return;
    }
    const next = this.pending.shift();
    if (next) next.resolve(line);
  }

  // The address (with its token) of a window's page, once the driver has printed it.
  address(label, ms = ANSWER_TIMEOUT_MS) {
    if (this.addresses.has(label)) return Promise.resolve(this.addresses.get(label));
    if (this.exited) return Promise.reject(new Error(`driver exited; stderr: ${this.stderr.trim()}`));
    return waitFor(ms, `the address of window ${label}`, (done, fail) => {
      const watcher = { seen: (l) => l === label && done(this.addresses.get(label)), fail };
      this.watchers.add(watcher);
      return () => this.watchers.delete(watcher);
    });
  }

  // Sends one line and resolves with the driver's answer to it ({ok} or {err}).
  send(line, ms = ANSWER_TIMEOUT_MS) {
    if (this.exited) return Promise.reject(new Error(`driver exited; stderr: ${this.stderr.trim()}`));
    const answer = waitFor(ms, `the answer to ${JSON.stringify(line)}`, (done, fail) => {
      const entry = { resolve: done, reject: fail };
      this.pending.push(entry);
      return () => {
        const i = this.pending.indexOf(entry);
        // An answer that timed out would otherwise be taken by the next line.
        if (i !== -1) this.pending[i] = { resolve() {}, reject() {} };
      };
    });
    this.child.stdin.write(`${JSON.stringify(line)}\n`);
    return answer;
  }

  // Sends a control line and fails unless it is answered {"ok":null}.
  async control(line) {
    const answer = await this.send(line);
    if (!('ok' in answer)) throw new Error(`driver refused ${JSON.stringify(line)}: ${JSON.stringify(answer)}`);
    return answer.ok;
  }

  async createWindow(label, initScript) {
    await this.control({ create_window: { label, ...(initScript ? { init_script: initScript } : {}) } });
    return this.address(label);
  }

  emit(event, payload, window) {
    return this.control({ emit: { event, payload, ...(window ? { window } : {}) } });
  }

  windowAction(label, action) {
    return this.control({ window_action: { label, action } });
  }

  // The app origin, http://127.0.0.1:PORT.
  get origin() {
    return new URL(this.addresses.get('main')).origin;
  }

  // Ends the input (the driver then exits with 0); kills it when it does not exit in time.
  async stop(ms = 5_000) {
    if (!this.exited) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), ms);
      await this.exitPromise;
      clearTimeout(timer);
    }
    if (this.ownDataHome) rmSync(this.ownDataHome, { recursive: true, force: true });
    return this.exited;
  }
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Headless Chromium with a fresh profile and `args` after CHROMIUM_ARGS; close() ends it and removes the
// profile.
export async function launchBrowser({ args = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tw-e2e-profile-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [...CHROMIUM_ARGS, ...args],
    });
  } catch (error) {
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a window's page in a new tab, recording console errors, page errors and every request it makes.
export async function openPage(context, url) {
  const page = await context.newPage();
  const record = { consoleErrors: [], pageErrors: [], requests: [], sockets: [] };
  page.on('console', (message) => {
    if (message.type() === 'error') record.consoleErrors.push({ text: message.text(), url: message.location().url });
  });
  page.on('pageerror', (error) => record.pageErrors.push(String(error)));
  page.on('request', (request) => record.requests.push(request.url()));
  page.on('websocket', (socket) => record.sockets.push(socket.url()));
  page.record = record;
  record.response = await page.goto(url);
  await page.waitForSelector('[data-view]');
  return page;
}

// Starts a driver and a browser; `close` ends both, whatever state they are in.
export async function startSession(options) {
  const driver = await Driver.start(options);
  let browser;
  try {
    browser = await launchBrowser();
  } catch (error) {
    await driver.stop();
    throw error;
  }
  return {
    driver,
    context: browser.context,
    async close() {
      await browser.close();
      await driver.stop();
    },
  };
}

// The browser tests' one wait for a condition outside the pages (a driver answer, a request the stand-in
// saw): reads `read()` every 20 ms until `done(value)` holds and resolves with that value; rejects after `ms`
// with `what` and the last value (`last(value)` words it, JSON by default). `read` may be async and may throw
// to end the wait.
export async function eventually(read, { done = Boolean, what = 'a condition', ms = ANSWER_TIMEOUT_MS, last } = {}) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > until) {
      const shown = last ? last(value) : JSON.stringify(value);
      throw new Error(`timed out after ${ms} ms waiting for ${what}; last: ${shown}`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Waits until the driver's standard error holds `pattern` (a text or a regular expression).
export async function waitForStderr(driver, pattern, ms = ANSWER_TIMEOUT_MS) {
  const seen = () => (typeof pattern === 'string' ? driver.stderr.includes(pattern) : pattern.test(driver.stderr));
  await eventually(
    () => {
      if (!seen() && driver.exited) throw new Error(`driver exited; stderr: ${driver.stderr.trim()}`);
      return seen();
    },
    { what: String(pattern), ms, last: () => driver.stderr.trim() },
  );
}

// Chromium's options for a stand-in: its names map to it, every other name but 127.0.0.1 fails at once, and
// its certificate (by its public key) is trusted.
export function cloudChromiumArgs(cloud) {
  const { api, website, storage } = cloud.hosts;
  const rules = [api, website, storage].map((host) => `MAP ${host} 127.0.0.1:${cloud.port}`);
  return [
    `--host-resolver-rules=${[...rules, 'MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1'].join(', ')}`,
    `--ignore-certificate-errors-spki-list=${cloud.spkiHash}`,
  ];
}

// The cloud stand-in, a driver whose native side reaches it (its environment settings: the update endpoint
// and key, the CA to trust, the live address) and a Chromium that reaches it under the service's names; the
// stand-in admits the driver's app origin. `cloud` holds startCloud's options, `env` more of the driver's
// environment. close() ends all three.
export async function startCloudSession({ worldFile, cloud: cloudOptions = {}, env = {} } = {}) {
  const cloud = await startCloud(cloudOptions);
  let driver;
  let browser;
  try {
    driver = await Driver.start({ worldFile, env: { ...cloud.env, ...env } });
    cloud.setAppOrigin(driver.origin);
    browser = await launchBrowser({ args: cloudChromiumArgs(cloud) });
  } catch (error) {
    await driver?.stop();
    await cloud.close();
    throw error;
  }
  return {
    cloud,
    driver,
    context: browser.context,
    // The main window's page in a new tab (openPage).
    async openMain() {
      return openPage(browser.context, await driver.address('main'));
    },
    // A later launch of the program hands the deep link over, as the website's sign-in does.
    deepLink(url) {
      return driver.control({ second_instance: { args: ['tallowick', url], cwd: '/' } });
    },
    signIn(token) {
      return this.deepLink(`tallowick://auth?token=${encodeURIComponent(token)}`);
    },
    async close() {
      await browser.close();
      await driver.stop();
      await cloud.close();
    },
  };
}

// In the page: subscribes to an event through the bridge and keeps what the handler receives in
// window.__twSeen[event]. Resolves with the listener's id, or rejects with the bridge's error.
export function listenIn(page, event) {
  return page.evaluate((name) => {
    const internals = window.__TALLOWICK_INTERNALS__;
    window.__twSeen ??= {};
    window.__twSeen[name] ??= [];
    const handler = internals.transformCallback((message) => window.__twSeen[name].push(message));
    return internals.invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler });
  }, event);
}

// What the page's listener for `event` has received so far.
export function seenIn(page, event) {
  return page.evaluate((name) => (window.__twSeen && window.__twSeen[name]) || [], event);
}

// Waits until the page's listener for `event` has received at least `count` messages; resolves with them.
export async function waitSeen(page, event, count = 1) {
  await page.waitForFunction(
    ([name, n]) => ((window.__twSeen && window.__twSeen[name]) || []).length >= n,
    [event, count],
    { timeout: ANSWER_TIMEOUT_MS },
  );
  return seenIn(page, event);
}

// Invokes a command from the page; resolves with {ok} or {err} instead of rejecting.
export function invokeIn(page, cmd, args) {
  return page.evaluate(
    ([c, a]) =>
      window.__TALLOWICK_INTERNALS__.invoke(c, a).then(
        (ok) => ({ ok }),
        (err) => ({ err }),
      ),
    [cmd, args],
  );
}

// The browser fetches /favicon.ico by itself, without the window's token.
export function isFaviconRefusal(entry) {
  try {
    return new URL(entry.url).pathname === '/favicon.ico';
  } catch {
    return false;
  }
}

export function pageConsoleErrors(page) {
  return page.record.consoleErrors.filter((e) => !isFaviconRefusal(e));
}

// `count` idle sockets on 127.0.0.1:`port` that send nothing and reconnect as soon as the server closes them,
// until stop(); closedByServer() counts those the server closed.
export function idleFlood(port, count) {
  let stopped = false;
  let closedByServer = 0;
  const live = new Set();
  const open = () => {
    if (stopped) return;
    const socket = connect({ host: '127.0.0.1', port });
    live.add(socket);
    socket.on('error', () => {});
    socket.once('close', () => {
      live.delete(socket);
      if (stopped) return;
      closedByServer++;
      open();
    });
  };
  for (let i = 0; i < count; i++) open();
  return {
    closedByServer: () => closedByServer,
    stop() {
      stopped = true;
      for (const socket of live) socket.destroy();
    },
  };
}

// A PNG as Chromium's screenshots write it (8 bits a channel, RGB or RGBA, not interlaced), as its pixels:
// { width, height, at(x, y) -> [r, g, b] }.
export function pngPixels(bytes) {
  const [width, height] = [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  const [depth, type, interlace] = [bytes[24], bytes[25], bytes[28]];
  if (depth !== 8 || (type !== 2 && type !== 6) || interlace !== 0) throw new Error(`an unsupported PNG (depth ${depth}, type ${type}, interlace ${interlace})`);
  const channels = type === 6 ? 4 : 3;
  const chunks = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    if (bytes.toString('latin1', at + 4, at + 8) === 'IDAT') chunks.push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[y * stride + i - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? out[(y - 1) * stride + i - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const add = [0, a, b, (a + b) >> 1, paeth][filter];
      out[y * stride + i] = (line[i] + add) & 0xff;
    }
  }
  return { width, height, at: (x, y) => [...out.subarray((y * width + x) * channels, (y * width + x) * channels + 3)] };
}
