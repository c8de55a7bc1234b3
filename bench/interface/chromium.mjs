// What the interface benchmarks share: the CPU of the driver's and Chromium's processes by kind, a Chromium
// of its own driven through a bare DevTools connection, a trace of where its time goes, and a voice to meter.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM_ARGS, repoRoot } from '../../tests/e2e/harness.mjs';

const WebSocket = createRequire(join(repoRoot, 'tests', 'e2e', 'package.json'))('ws');
const TICK = 100; // clock ticks a second in /proc/PID/stat (USER_HZ)
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// CPU seconds (utime + stime) of the driver and of Chromium's processes by kind: "driver", "renderer",
// "gpu-process", "network" (the network service, which carries the page's WebSocket frames), "utility" (the
// other utility processes), "browser" (which also forwards the instrumentation's events to this process).
export function cpuByKind(roots) {
  const kinds = {};
  const parent = new Map();
  const seen = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    let cmd;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // Chromium's zygote children rewrite their command line as one text: split at blanks as well.
      cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8').split(/[\0 ]/);
    } catch {
      continue;
    }
    let kind;
    if (cmd[0].endsWith('tw_scenario_driver')) kind = 'driver';
    else if (cmd[0] === '/usr/lib/chromium/chromium') {
      kind = (cmd.find((a) => a.startsWith('--type=')) ?? '--type=browser').slice(7);
      if (kind === 'utility' && cmd.some((a) => a.startsWith('--utility-sub-type=network.'))) kind = 'network';
    } else kind = null;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parent.set(Number(name), Number(fields[1]));
    if (kind) seen.push([Number(name), kind, (Number(fields[11]) + Number(fields[12])) / TICK]);
  }
  // Only the processes of `roots` and those that descend from them.
  const ours = (pid) => {
    for (let p = pid, hops = 0; p !== undefined && hops < 64; p = parent.get(p), hops++) if (roots.includes(p)) return true;
    return false;
  };
  for (const [pid, kind, seconds] of seen) if (ours(pid)) kinds[kind] = (kinds[kind] ?? 0) + seconds;
  return kinds;
}

// The share of one core each kind used over `seconds` of real time.
export async function cpuOver(seconds, roots) {
  const before = cpuByKind(roots);
  const start = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const after = cpuByKind(roots);
  return Object.fromEntries(Object.keys(after).map((k) => [k, (after[k] - (before[k] ?? 0)) / elapsed]));
}
// The share of one core each kind used in each of `stretches` ({enter}: an async step that puts the page in
// that state), `seconds` of real time each, run in turn `rounds` times: the stretches alternate so that a
// change in the machine's load (it is shared) falls on each of them alike. In the order of `stretches`.
export async function cpuAlternating(roots, seconds, stretches, rounds = 4) {
  const used = stretches.map(() => ({ kinds: {}, elapsed: 0 }));
  for (let round = 0; round < rounds; round++) {
    for (const [i, stretch] of stretches.entries()) {
      await stretch.enter();
      const before = cpuByKind(roots);
      const start = process.hrtime.bigint();
      await new Promise((r) => setTimeout(r, (seconds * 1000) / rounds));
      const after = cpuByKind(roots);
      used[i].elapsed += Number(process.hrtime.bigint() - start) / 1e9;
      for (const k of Object.keys(after)) used[i].kinds[k] = (used[i].kinds[k] ?? 0) + after[k] - (before[k] ?? 0);
    }
  }
  return used.map(({ kinds, elapsed }) => Object.fromEntries(Object.entries(kinds).map(([k, v]) => [k, v / elapsed])));
}
// What the interface's own work costs: the driver answering, the page's renderer, the compositor and the network
// service that carries the page's frames to the driver and back.
export const interfaceShare = (c) => (c.driver ?? 0) + (c.renderer ?? 0) + (c['gpu-process'] ?? 0) + (c.network ?? 0);
export const percent = (x) => `${(x * 100).toFixed(2)}%`;
export const kindsText = (c) => Object.entries(c).map(([k, v]) => `${k} ${percent(v)}`).join(', ');

// A Chromium of its own on `url`, driven through a bare DevTools connection: a page is attached only while a
// step runs a script in it, so that nothing watches the page while it is measured (an attached automation
// client has every WebSocket frame reported to it).
// `viewport` {width, height} is the size the page is drawn at, as the program's window is: the page opens as
// an app window (no tab strip or toolbar), which is then sized so that its page gets exactly that, and checked.
// (A browser window given --window-size is never narrower than 500 pixels and spends some 140 of its height on
// the browser's own bars: the size of a small window such as the HUD's leaves its page an empty viewport, drawn
// nowhere.)
export async function bareChromium(args, url, { viewport } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tw-bench-chromium-'));
  const page = viewport ? [`--window-size=${viewport.width},${viewport.height}`, `--app=${url}`] : [url];
  const child = spawn('/usr/bin/chromium', [...CHROMIUM_ARGS, ...args, ...page, `--user-data-dir=${profile}`, '--remote-debugging-port=0'], {
    stdio: 'ignore',
    detached: true, // a process group of its own, ended as a whole
  });
  const portFile = join(profile, 'DevToolsActivePort');
  for (const until = Date.now() + 30_000; !existsSync(portFile) || readFileSync(portFile, 'utf8').split('\n').length < 2; ) {
    if (Date.now() > until) throw new Error('chromium did not open its DevTools port');
    await sleep(20);
  }
  const [port, path] = readFileSync(portFile, 'utf8').split('\n');
  const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`);
  await new Promise((resolve, reject) => ws.once('open', resolve).once('error', reject));
  let next = 0;
  const pending = new Map();
  const listeners = new Map();
  ws.on('message', (text) => {
    const message = JSON.parse(text);
    if (message.id === undefined) {
      for (const fn of listeners.get(message.method) ?? []) fn(message.params);
      return;
    }
    pending.get(message.id)?.(message);
    pending.delete(message.id);
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve) => {
      const id = ++next;
      pending.set(id, resolve);
      ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
    });
  const { targetInfos } = (await send('Target.getTargets')).result;
  const { targetId } = targetInfos.find((t) => t.type === 'page');
  // Runs `expression` in the page, attached for that moment only; answers its value.
  const run = async (expression) => {
    const { sessionId } = (await send('Target.attachToTarget', { targetId, flatten: true })).result;
    const answer = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
    await send('Target.detachFromTarget', { sessionId });
    return answer.result?.result?.value;
  };
  const until = async (expression, what) => {
    for (const end = Date.now() + 30_000; !(await run(expression)); await sleep(100))
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
  };
  const close = async () => {
    ws.close();
    const closed = new Promise((r) => child.once('close', r));
    process.kill(-child.pid, 'SIGKILL');
    await closed;
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  if (viewport) {
    // The window's frame is what its outer size has beyond the page's, once the page has a size at all.
    const sizes = async () => JSON.parse(await run('JSON.stringify([innerWidth, innerHeight, outerWidth, outerHeight])'));
    const { windowId } = (await send('Browser.getWindowForTarget', { targetId })).result;
    for (let tries = 0; ; tries++) {
      const [w, h, ow, oh] = await sizes();
      if (w === viewport.width && h === viewport.height) break;
      if (tries === 50) {
        await close();
        throw new Error(`the page is drawn at ${w} x ${h} (its window ${ow} x ${oh}), not ${viewport.width} x ${viewport.height}`);
      }
      if (w > 0 && h > 0)
        await send('Browser.setWindowBounds', { windowId, bounds: { width: viewport.width + ow - w, height: viewport.height + oh - h } });
      await sleep(100);
    }
  }
  return {
    pid: child.pid,
    run,
    until,
    // The browser's own DevTools commands and events (Tracing), with no page attached.
    send,
    on(method, fn) {
      listeners.set(method, [...(listeners.get(method) ?? []), fn]);
    },
    close,
  };
}

// Where the renderer's time goes over `seconds`: a DevTools trace of the browser, summed by thread and by the
// timeline's event names (script, style, layout, paint, the compositor's commit), as ms per second of real
// time. The trace itself costs time, so these figures explain a cost and are not the cost.
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel', 'v8', 'blink', 'cc'];
const STEPS = {
  script: ['FunctionCall', 'EventDispatch', 'TimerFire', 'FireAnimationFrame', 'RunMicrotasks', 'v8.run'],
  style: ['UpdateLayoutTree', 'RecalculateStyles'],
  layout: ['Layout'],
  prePaint: ['PrePaint'],
  paint: ['Paint', 'PaintImage'],
  layerize: ['Layerize', 'UpdateLayer'],
  commit: ['Commit', 'ProxyMain::BeginMainFrame::commit'],
  gc: ['MinorGC', 'MajorGC', 'V8.GCScavenger', 'V8.GCCompactor'],
};
export async function traceBreakdown(chromium, seconds) {
  const events = [];
  chromium.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const complete = new Promise((resolve) => chromium.on('Tracing.tracingComplete', resolve));
  await chromium.send('Tracing.start', { traceConfig: { includedCategories: TRACE_CATEGORIES }, transferMode: 'ReportEvents' });
  await sleep(seconds * 1000);
  await chromium.send('Tracing.end');
  await complete;
  const threads = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args.name);
  const busy = {};
  const byName = new Map();
  const add = (key, us) => (busy[key] = (busy[key] ?? 0) + us / 1000 / seconds);
  for (const e of events) {
    if (e.ph !== 'X' || typeof e.dur !== 'number') continue;
    const thread = threads.get(`${e.pid}:${e.tid}`) ?? 'other';
    if (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask') add(`${thread} tasks`, e.dur);
    if (thread !== 'CrRendererMain') continue;
    for (const [step, names] of Object.entries(STEPS)) if (names.includes(e.name)) add(step, e.dur);
    byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000 / seconds);
  }
  // The main thread's longest kinds of event, nested ones included, to find what no step above names.
  const top = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 12);
  return { busy, top };
}
export const breakdownText = ({ busy, top }) =>
  `${Object.entries(busy)
    .filter(([, v]) => v >= 0.005)
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([k, v]) => `${k} ${v.toFixed(2)} ms/s`)
    .join(', ')}\n    main thread's events: ${top.map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ')}`;

// A voice as the meter sees it: a 220 Hz tone whose loudness changes every 50 ms, 4 s looped.
export function voiceWav(seconds = 4, rate = 16000) {
  const frames = seconds * rate;
  const data = Buffer.alloc(frames * 2);
  let seed = 7;
  let loudness = 0;
  for (let i = 0; i < frames; i++) {
    if (i % (rate / 20) === 0) {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      loudness = (seed / 2 ** 31) * 0.3;
    }
    data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 220 * i) / rate) * loudness * 32767), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}
