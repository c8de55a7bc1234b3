// The program on the real desktop, for the tests that run under tests/desktop/session (an X server, a window
// manager, a PulseAudio server and a D-Bus session of their own): starts build/src/tallowick without a world file,
// reads its windows' addresses, speaks the pages' bridge protocol as the main window, and drives the desktop with
// the X tools (xdotool, xprop, ImageMagick's import).
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const programPath = process.env.TW_PROGRAM ?? join(repoRoot, 'build', 'src', 'tallowick');
export const artifacts = process.env.TW_DESKTOP_ARTIFACTS ?? join(repoRoot, 'build', 'desktop-artifacts');
export const syntheticModel = process.env.TW_SYNTHETIC_MODEL ?? join(repoRoot, 'build', 'test-models', 'ggml-synthetic.bin');
// The browser tests' WebSocket client.
const WebSocket = createRequire(join(repoRoot, 'tests', 'e2e', 'package.json'))('ws');

const run = promisify(execFile);
export const WAIT_MS = 30_000;
// For a web view's first drawing: its web process renders in software on this X server, which a loaded
// machine slows most.
export const PAINT_MS = 90_000;

// Resolves once `probe()` gives a value that `ok` accepts; probes again after each answer (a short pause between
// probes keeps the processes it runs from spinning), for at most `ms`.
export async function until(what, probe, ok = Boolean, ms = WAIT_MS) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (ok(last)) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}; last: ${String(last?.message ?? JSON.stringify(last))}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function x(command, ...args) {
  const { stdout } = await run(command, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  return stdout;
}

// The windows of a title (a regular expression), front to back as xdotool lists them.
export async function windowsNamed(pattern) {
  try {
    return (await x('xdotool', 'search', '--onlyvisible', '--name', pattern)).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export async function activeWindow() {
  return (await x('xdotool', 'getactivewindow')).trim();
}

// A PNG of a window (or of the whole screen: "root"), kept under the artefacts folder; answers its path.
export async function screenshot(name, window = 'root') {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  await x('import', '-window', window, file);
  return file;
}

// A picture, or a video's last frame, as 8-bit RGB through ffmpeg: { width, height, at(x, y) }.
export async function pixels(file) {
  const { stdout: size } = await run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=width,height,nb_read_frames', '-of', 'csv=p=0', file]);
  const [width, height, count] = size.trim().split(',').map(Number);
  const frame = Number.isFinite(count) && count > 0 ? count - 1 : 0;
  const { stdout } = await run(
    'ffmpeg',
    ['-v', 'error', '-i', file, '-vf', `select=gte(n\\,${frame})`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
    { encoding: 'buffer', maxBuffer: 64 << 20 },
  );
  if (stdout.length !== width * height * 3) throw new Error(`${file}: ${stdout.length} bytes for one ${width} x ${height} frame`);
  return { width, height, at: (px, py) => [...stdout.subarray((py * width + px) * 3, (py * width + px) * 3 + 3)] };
}

// Whether two RGB colours differ by at most `tolerance` in every channel.
export const near = (a, b, tolerance) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
// A colour of opacity `alpha` drawn over `under`, as the page composes it.
export const over = (colour, alpha, under) => colour.map((v, i) => Math.round(alpha * v + (1 - alpha) * under[i]));
const luminance = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

// The smallest box { x, y, width, height } holding every pixel of the rows [y0, y1) that `test` accepts; null
// when none does.
function boxOf(shot, test, y0 = 0, y1 = shot.height) {
  let left = Infinity, top = Infinity, right = -1, bottom = -1;
  for (let py = Math.max(0, y0); py < Math.min(y1, shot.height); py++)
    for (let px = 0; px < shot.width; px++)
      if (test(shot.at(px, py))) {
        left = Math.min(left, px);
        right = Math.max(right, px);
        top = Math.min(top, py);
        bottom = Math.max(bottom, py);
      }
  return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

// The ink of a text in black on white as FreeType draws it from a font file (`spacing`: px added between letters),
// drawn once for each text, font and size.
const inks = new Map();
function inkOfText(text, font, px, spacing = 0) {
  const key = JSON.stringify([text, font, px, spacing]);
  if (!inks.has(key))
    inks.set(key, (async () => {
      const out = await x('convert', '-background', 'white', '-fill', 'black', '-font', font, '-pointsize', String(px), '-density', '72',
        '-kerning', String(spacing), `label:${text}`, '-colorspace', 'gray', '-threshold', '50%', '-trim', '-format', '%w %h', 'info:-');
      const [width, height] = out.trim().split(' ').map(Number);
      return { width, height };
    })());
  return inks.get(key);
}

// The page's files as the program serves them (scripts/build writes dist/).
const pageFile = (pattern) => {
  const assets = join(repoRoot, 'dist', 'assets');
  const name = readdirSync(assets).find((f) => pattern.test(f));
  if (!name) throw new Error(`no ${pattern} in ${assets}`);
  return join(assets, name);
};

// The logo as the sign-in screen shows it: 64 px square on the page's background.
const logos = new Map();
function logoOn(background) {
  const key = String(background);
  if (!logos.has(key))
    logos.set(key, (async () => {
      const dir = mkdtempSync(join(tmpdir(), 'tw-logo-'));
      try {
        const flat = join(dir, 'logo.png');
        await x('convert', join(repoRoot, 'interface', 'public', 'tallowick-logo.png'), '-resize', '64x64', '-background', `rgb(${key})`, '-flatten', flat);
        return await pixels(flat);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    })());
  return logos.get(key);
}

// What a shot of the main window's sign-in screen does not show yet, empty once it shows all of it: the logo
// (its picture, centred above the title) and the title in the page's display font (Manrope 800 at 26 px, 0.025 em
// tighter), told from the system's fallback font by the size of its ink.
export async function signInMissing(file) {
  const shot = await pixels(file);
  const background = shot.at(2, 2);
  const logo = await logoOn(background);
  const red = logo.at(32, 4);
  const drawn = boxOf(logo, (p) => near(p, red, 6));
  // The logo's red above the screen's button of the same colour.
  const box = boxOf(shot, (p) => near(p, red, 6), 0, Math.round(shot.height * 0.4));
  if (!box) return ['the logo'];
  // Where the 64 px square stands, from the middle of its red.
  const [left, top] = [Math.round(box.x + (box.width - 64) / 2), Math.round(box.y + (box.height - 64) / 2)];
  const missing = [];
  if (Math.abs(box.width - drawn.width) > 3 || Math.abs(box.height - drawn.height) > 3 || Math.abs(left + 32 - shot.width / 2) > 2)
    missing.push(`the logo centred across the window (its red at ${JSON.stringify(box)}, in the picture at ${JSON.stringify(drawn)})`);
  else {
    // Its inside as the picture has it (the page rounds its corners off).
    let difference = 0, n = 0;
    for (let dy = 8; dy < 56; dy++)
      for (let dx = 8; dx < 56; dx++, n++) {
        const [a, b] = [shot.at(left + dx, top + dy), logo.at(dx, dy)];
        difference += a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0) / 3;
      }
    if (difference / n > 16) missing.push(`the logo's picture (a mean difference of ${(difference / n).toFixed(1)} per channel)`);
  }
  // The title below it: the ink of the band between the logo and the next line.
  const dark = luminance(background) > 128;
  const title = boxOf(shot, (p) => (luminance(p) < 128) === dark, top + 68, top + 124);
  const want = await inkOfText('Tallowick AI', pageFile(/^manrope-latin-800-normal-.*\.woff2$/), 26, -0.65);
  if (!title || Math.abs(title.width - want.width) > 6 || Math.abs(title.height - want.height) > 1)
    missing.push(`the title in its font (ink ${title ? `${title.width} x ${title.height}` : 'none'}, the font's ${want.width} x ${want.height})`);
  return missing;
}

// The HUD page's colours (dictation/hud.ts, views/DictateHudView.tsx): a bar of the level meter is white at 12 %
// over the panel until lit, then hsl(360 - 30 k / 28, 70 %, 55 + 10 k / 28 %); the clock is white at 70 %.
const BARS = 28;
function hsl(h, s, l) {
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - s * Math.min(l, 1 - l) * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}
const LIT = Array.from({ length: BARS }, (_, k) => hsl(360 - (30 * k) / BARS, 0.7, 0.55 + (0.1 * k) / BARS));
const WHITE = [255, 255, 255];

// What a shot of the recording HUD does not show yet: every bar of the meter across its middle, left of the
// clock, and the clock's text at the right, before the cancel button (`zoom` times as large as the page draws
// it for a larger text). Empty once it shows both.
export async function hudMissing(file, zoom = 1) {
  const shot = await pixels(file);
  const y = Math.floor(shot.height / 2);
  // The panel lets a little of what is under the window through: its colour is taken on the meter's row, where
  // it is the darkest between the bars.
  let panel = [255, 255, 255];
  for (let px = Math.round(shot.width * 0.2); px < shot.width * 0.6; px++) {
    const p = shot.at(px, y);
    if (p[0] + p[1] + p[2] < panel[0] + panel[1] + panel[2]) panel = p;
  }
  const isBar = (p) => near(p, over(WHITE, 0.12, panel), 3) || LIT.some((c) => near(p, c, 3));
  let bars = 0;
  for (let px = 0, inBar = false; px < shot.width * 0.7; px++) {
    const now = isBar(shot.at(px, y));
    if (now && !inBar) bars++;
    inBar = now;
  }
  let clock = 0;
  const clockColour = over(WHITE, 0.7, panel);
  for (let py = 0; py < shot.height; py++)
    for (let px = Math.round(shot.width * 0.7); px < shot.width - 40 * zoom; px++) if (near(shot.at(px, py), clockColour, 3)) clock++;
  const missing = [];
  if (bars !== BARS) missing.push(`the meter's ${BARS} bars (${bars} on the panel ${panel})`);
  if (clock < 10) missing.push(`the clock's text (${clock} pixels of ${clockColour})`);
  return missing;
}

// A GTK text field of another program: zenity's entry, which prints its text when Return ends it.
export class TextField {
  static async open(title) {
    const field = new TextField(title);
    await until(`the window "${title}"`, () => windowsNamed(`^${title}$`), (w) => w.length > 0);
    field.window = (await windowsNamed(`^${title}$`))[0];
    return field;
  }
  constructor(title) {
    this.title = title;
    this.output = '';
    this.child = spawn('zenity', ['--entry', '--title', title, '--text', 'Type here'], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stdout.setEncoding('utf8').on('data', (t) => (this.output += t));
    this.exit = null;
    this.child.on('close', (code) => (this.exit = code));
  }
  async focus() {
    await x('xdotool', 'windowactivate', '--sync', this.window);
    await until(`the focus on "${this.title}"`, activeWindow, (w) => w === this.window);
  }
  // Ends the dialog with Return and answers what its field held.
  async text() {
    // Through the keyboard (XTest) to the focused field: GTK drops keys sent to a window as synthetic events.
    await this.focus();
    await x('xdotool', 'key', 'Return');
    await until(`"${this.title}" ended by Return`, () => this.exit, (code) => code !== null);
    return this.output.replace(/\n$/, '');
  }
  close() {
    this.child.kill('SIGKILL');
  }
}

// What the session's notification server (TW_NOTIFICATION_SERVER) was sent, through its own interface.
export async function sentNotifications() {
  const out = await x('gdbus', 'call', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path',
    '/org/freedesktop/Notifications', '--method', 'org.tallowick.Test.Notifications.Sent');
  return JSON.parse(/^\('(.*)',\)\s*$/s.exec(out)[1].replace(/\\\\/g, '\\'));
}

// The clipboard (or the primary selection) as another program sees it.
export async function clipboardText(selection = 'clipboard') {
  try {
    return await x('xclip', '-selection', selection, '-o');
  } catch {
    return null;
  }
}
export function setClipboard(text, selection = 'clipboard') {
  return new Promise((resolvePromise, reject) => {
    const child = spawn('xclip', ['-selection', selection, '-i'], { stdio: ['pipe', 'ignore', 'ignore'], detached: true });
    child.on('error', reject);
    child.stdin.end(text, () => resolvePromise(child));
  });
}
// The formats the clipboard's owner offers, without those of the selection protocol itself; and one format's
// bytes (null when the owner refuses it, or does not answer within 10 s: xclip itself would wait forever).
const PROTOCOL_TARGETS = new Set(['TARGETS', 'TIMESTAMP', 'MULTIPLE', 'SAVE_TARGETS']);
export async function clipboardTargets(selection = 'clipboard') {
  const listed = await run('xclip', ['-selection', selection, '-o', '-t', 'TARGETS'], { encoding: 'utf8', timeout: 10000 })
    .then((r) => r.stdout, () => '');
  return listed.split('\n').filter((t) => t && !PROTOCOL_TARGETS.has(t)).sort();
}
export async function clipboardBytes(target, selection = 'clipboard') {
  try {
    const { stdout } = await run('xclip', ['-selection', selection, '-o', '-t', target], { encoding: 'buffer', maxBuffer: 64 << 20, timeout: 10000 });
    return stdout;
  } catch {
    return null;
  }
}

// A helper program that answers in lines: `next(test)` resolves with the first line from now on (or read and
// not yet taken) that `test` accepts; `send` writes it a line, `forget` drops the lines read so far, `close`
// ends its standard input and kills it unless it has ended within 5 s, `stop` kills it.
export function lineProcess(command, args, { waitMs = WAIT_MS, ...options } = {}) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'ignore'], ...options });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const i = waiters.findIndex((w) => w.test(line));
    if (i >= 0) waiters.splice(i, 1)[0].resolve(line);
    else lines.push(line);
  });
  const exited = new Promise((r) => child.on('close', r));
  return {
    child,
    exited,
    lines,
    send: (line) => child.stdin.write(`${line}\n`),
    next(test, what = 'a line', ms = waitMs) {
      const i = lines.findIndex(test);
      if (i >= 0) return Promise.resolve(lines.splice(i, 1)[0]);
      return new Promise((resolve, reject) => {
        const waiter = { test, resolve: (l) => (clearTimeout(timer), resolve(l)) };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          reject(new Error(`timed out after ${ms} ms waiting for ${what} from ${command}`));
        }, ms);
        waiters.push(waiter);
      });
    },
    forget: () => (lines.length = 0),
    async close() {
      child.stdin.end();
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5_000))]);
      child.kill('SIGKILL');
    },
    stop() {
      child.kill('SIGKILL');
      return exited;
    },
  };
}

// One connection of the main window's page: calls and event listeners, as the page's bridge makes them.
class Bridge {
  constructor(url) {
    const page = new URL(url);
    this.socket = new WebSocket(`ws://${page.host}/__tw/ipc?token=${page.searchParams.get('token')}`, { origin: page.origin });
    this.calls = new Map();
    this.callbacks = new Map();
    this.nextId = 1;
    this.opened = new Promise((r, reject) => {
      this.socket.once('open', r);
      this.socket.once('error', reject);
    });
    this.socket.on('message', (data) => {
      const m = JSON.parse(String(data));
      if (typeof m.id === 'number') {
        const call = this.calls.get(m.id);
        this.calls.delete(m.id);
        if (call) 'ok' in m ? call.resolve(m.ok) : call.reject(new Error(JSON.stringify(m.err)));
      } else if (typeof m.callback === 'number') {
        this.callbacks.get(m.callback)?.(m.payload);
      }
    });
  }
  async invoke(cmd, args = {}) {
    await this.opened;
    const id = this.nextId++;
    return new Promise((resolvePromise, reject) => {
      this.calls.set(id, { resolve: resolvePromise, reject });
      this.socket.send(JSON.stringify({ id, cmd, args }));
    });
  }
  // The events of that name that reach this window from now on, as a list that grows.
  async listen(event) {
    const seen = [];
    const handler = 1_000_000 + this.callbacks.size;
    this.callbacks.set(handler, (payload) => seen.push(payload.payload));
    await this.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
    return seen;
  }
  close() {
    this.socket.close();
  }
}

// The program on this desktop, with a resource folder that holds the synthetic speech model.
export class Program {
  static async start({ env = {} } = {}) {
    const program = new Program(env);
    try {
      await program.ready();
    } catch (error) {
      program.stop();
      throw new Error(`${error.message}\n--- program's standard error ---\n${program.stderr}`);
    }
    return program;
  }
  constructor(env) {
    this.dir = mkdtempSync(join(tmpdir(), 'tw-desktop-'));
    mkdirSync(join(this.dir, 'resources'));
    if (existsSync(syntheticModel)) symlinkSync(syntheticModel, join(this.dir, 'resources', 'ggml-base.en.bin'));
    this.stderr = '';
    this.env = {
      ...process.env,
      TALLOWICK_RESOURCE_DIR: this.dir,
      TALLOWICK_INSTANCE_SOCKET: join(this.dir, 'instance.sock'),
      ...env,
    };
    // The address file of a program this test ran before is not this one's.
    if (process.env.XDG_RUNTIME_DIR) rmSync(join(process.env.XDG_RUNTIME_DIR, 'tallowick', 'windows.json'), { force: true });
    this.child = spawn(programPath, [], { stdio: ['ignore', 'ignore', 'pipe'], env: this.env });
    this.child.stderr.setEncoding('utf8').on('data', (t) => (this.stderr += t));
    this.exited = new Promise((r) => this.child.on('close', (code, signal) => r({ code, signal })));
  }
  // The windows' addresses, from the address file in the user's private runtime folder.
  addresses() {
    const runtime = process.env.XDG_RUNTIME_DIR;
    const file = join(runtime, 'tallowick', 'windows.json');
    return JSON.parse(readFileSync(file, 'utf8'));
  }
  // Connects to the main window of this very program (the address file may still name another one's, or this
  // one's from before a restart, on the same port): the port it logged after `since` characters of its standard
  // error, and a main window other than the one it had.
  async ready(since = 0) {
    const served = /the windows' pages are served on http:\/\/127\.0\.0\.1:(\d+)/;
    const [, port] = await until('the program serving its pages', () => this.stderr.slice(since).match(served), (m) => m);
    const addresses = await until('the address file with the main window', () => this.addresses(),
      (a) => a?.main && new URL(a.main).port === port && a.main !== this.main);
    this.main = addresses.main;
    this.bridge?.close();
    this.bridge = new Bridge(addresses.main);
    await this.bridge.opened;
  }
  invoke(cmd, args) {
    return this.bridge.invoke(cmd, args);
  }
  // A later launch with these arguments, which hands them to this program and ends (a deep link, as the
  // website's sign-in opens it).
  async launchAgain(...args) {
    await run(programPath, args, { env: this.env });
  }
  stop() {
    this.bridge?.close();
    this.child.kill('SIGTERM');
    return this.exited.finally(() => rmSync(this.dir, { recursive: true, force: true }));
  }
}

// What assistive technology reads of the program's windows (tests/desktop/atspi_tree.cpp): its objects, one
// { window, depth, role, name, description, states, box, text } each; `frame` keeps one window (by title),
// `press` / `focus` act on the first object showing of that name (and `role`) and answer it alone.
export const atspiTreePath = process.env.TW_ATSPI_TREE ?? join(repoRoot, 'build', 'tests', 'desktop', 'tw_atspi_tree');
export async function accessible(pid, { frame, text = true, press, focus, role } = {}) {
  const args = ['--pid', String(pid)];
  if (frame) args.push('--frame', frame);
  if (text) args.push('--text');
  if (press) args.push('--press', press);
  if (focus) args.push('--focus', focus);
  if (role) args.push('--role', role);
  return (await x(atspiTreePath, ...args)).split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// The program signed in to the cloud stand-in's demo account (tests/fakes/cloud, reached through its proxy) by the
// link a later launch hands over, with its windows on the accessibility bus; `env` adds to the program's settings.
// With `home` it goes past the set-up to the home page. stop() ends the program, the proxy and the stand-in.
export async function signedIn({ env = {}, home = false, relayCode } = {}) {
  const [{ startCloud, demoData }, { startServiceProxy }] = await Promise.all([
    import('../fakes/cloud/server.mjs'),
    import('../fakes/cloud/proxy.mjs'),
  ]);
  const demo = demoData();
  const cloud = await startCloud(demo);
  if (relayCode) cloud.relay.addCode(relayCode.code, relayCode.name);
  const proxy = await startServiceProxy(cloud);
  let program;
  const stop = async () => {
    await program?.stop();
    await proxy.close();
    await cloud.close();
  };
  try {
    program = await Program.start({ env: { ...cloud.env, ...proxy.env, NO_AT_BRIDGE: '0', ...env } });
    cloud.setAppOrigin(new URL(program.addresses().main).origin);
    const [main] = await until('the main window', () => windowsNamed('^Tallowick AI$'), (w) => w.length > 0, PAINT_MS);
    const says = (text) => (nodes) => nodes.some((o) => o.name === text || o.text === text);
    const page = () => accessible(program.child.pid, { frame: 'Tallowick AI' });
    // The first page: its web process starts and loads it, which a loaded machine can hold up for minutes.
    await until('the sign-in screen', page, says('Sign in with email'), 2 * PAINT_MS);
    await program.launchAgain(`tallowick://auth?token=${demo.users[0].token}`);
    // The set-up comes first, unless a program before in this session's data went past it.
    const onHome = (nodes) => nodes.some((o) => o.role === 'list item' && /^Team stand-up, /.test(o.name));
    const nodes = await until('the set-up or the home page after the sign-in', page, (n) => says('Get started')(n) || onHome(n), PAINT_MS);
    if (home && !onHome(nodes)) {
      await accessible(program.child.pid, { frame: 'Tallowick AI', press: 'Skip', role: 'push button', text: false });
      await until('the home page', page, onHome, PAINT_MS);
    }
    return { cloud, proxy, program, main, demo, stop };
  } catch (error) {
    const stderr = program?.stderr ?? '';
    await stop();
    throw new Error(`${error.message}\n--- the program's standard error ---\n${stderr}`);
  }
}
