// The program on the real desktop, for the tests that run under tests/desktop/session (an X server, a window
// manager, a PulseAudio server and a D-Bus session of their own): starts build/src/tallowick without a world file,
// reads its windows' addresses, speaks the pages' bridge protocol as the main window, and drives the desktop with
// the X tools (xdotool, xprop, ImageMagick's import).
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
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

// How many colours a PNG holds (1 for a blank picture).
export async function colours(file) {
  return Number((await x('identify', '-format', '%k', file)).trim());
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

// The clipboard as another program sees it.
export async function clipboardText() {
  try {
    return await x('xclip', '-selection', 'clipboard', '-o');
  } catch {
    return null;
  }
}
export function setClipboard(text) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'], detached: true });
    child.on('error', reject);
    child.stdin.end(text, () => resolvePromise(child));
  });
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
    this.child = spawn(programPath, [], {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: {
        ...process.env,
        TALLOWICK_RESOURCE_DIR: this.dir,
        TALLOWICK_INSTANCE_SOCKET: join(this.dir, 'instance.sock'),
        ...env,
      },
    });
    this.child.stderr.setEncoding('utf8').on('data', (t) => (this.stderr += t));
    this.exited = new Promise((r) => this.child.on('close', (code, signal) => r({ code, signal })));
  }
  // The windows' addresses, from the address file in the user's private runtime folder.
  addresses() {
    const runtime = process.env.XDG_RUNTIME_DIR;
    const file = join(runtime, 'tallowick', 'windows.json');
    return JSON.parse(readFileSync(file, 'utf8'));
  }
  async ready() {
    const addresses = await until('the address file with the main window', () => this.addresses(), (a) => a?.main);
    this.bridge = new Bridge(addresses.main);
    await this.bridge.opened;
  }
  invoke(cmd, args) {
    return this.bridge.invoke(cmd, args);
  }
  stop() {
    this.bridge?.close();
    this.child.kill('SIGTERM');
    return this.exited.finally(() => rmSync(this.dir, { recursive: true, force: true }));
  }
}
