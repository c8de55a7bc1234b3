// Dictation on the real desktop, from the keyboard to the other program's field: the program signed in on the
// cloud stand-in (through the service proxy, with a private keyring for the token), the synthetic model, a GTK
// text field of the bench's own (tw_bench_text_field) holding the focus, and the bench's own X client
// (tw_bench_x_timer) sending Ctrl+Shift+Space through XTest. Every time below is on the monotonic clock of the
// two helpers. Measured in the same run, median and p90:
// - press to HUD drawn: from the press of the hotkey's last key to the HUD window ("Dictate") showing its panel
//   on the X server (its first frame with the microphone badge painted, seen through DAMAGE; the main window's
//   page receives "dictate://toggle", its controller asks the accessibility and the model, then dictate_start
//   shows the HUD and its page draws the recording panel); floor: a bare XTest round trip (a fake key press to its
//   KeyPress at a grab of the bench's own client) + 3 bare invoke round trips (dictate_is_active, one for each
//   call the controller makes) + one animation frame (16.7 ms);
// - stop to text: from the second press to the field's text changing to the recognised text, minus the
//   recognition time the program logs ("[dictate/whisper] ... in T"); floor: the XTest round trip + the waits
//   the road cannot avoid: the microphone's stop (20 ms) and the paste's wait between the focus and the chord
//   (80 ms).
// Goal for each: at most 1.2 times its floor. Prints measured against floor and goal; always exits 0 once it has
// measured. Run under the private desktop after scripts/build (and npm ci in tests/e2e):
//   tests/desktop/session -- node bench/desktop/dictation.mjs [runs]   (default 10 of each, after a warm-up)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Program, activeWindow, programPath, repoRoot, until, windowsNamed, x } from '../../tests/desktop/desktop.mjs';
import { startServiceProxy } from '../../tests/fakes/cloud/proxy.mjs';
import { startCloud } from '../../tests/fakes/cloud/server.mjs';

const RUNS = Number(process.argv[2] ?? 10);
const ROUND_TRIPS = 300;
const XTEST_ROUND_TRIPS = 200;
const TONE_MS = 1_000; // the recogniser takes no less than a second
const FRAME_MS = 1000 / 60;
const STOP_WAIT_MS = 20; // the microphone's stop lets the last packets arrive
const PASTE_WAIT_MS = 80; // between the focus change and the paste chord
const TOKEN = 'bench-token';
const CREDENTIAL_KEY = 'rpuwqqjxo_oqh'; // where the interface keeps the sign-in token
const FIELD_TITLE = 'Bench field';
const bin = process.env.TW_BENCH_BIN ?? join(repoRoot, 'build', 'bench');

if (!process.env.TW_DESKTOP_SESSION) {
  console.error('dictation: run under the private desktop: tests/desktop/session -- node bench/desktop/dictation.mjs [runs]');
  process.exit(1);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p90 = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.ceil(0.9 * xs.length) - 1)];
const nsToMs = (ns) => Number(ns) / 1e6;

// A helper that answers lines: `next(test)` resolves with the first line from now on (or already read and not
// yet taken) that `test` accepts.
function lineProcess(command, args) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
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
    send: (line) => child.stdin.write(`${line}\n`),
    next(test, what = 'a line', ms = 120_000) {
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
    // Drops the lines read so far.
    forget: () => (lines.length = 0),
    async close() {
      child.stdin.end();
      await Promise.race([exited, sleep(5_000)]);
      child.kill('SIGKILL');
    },
  };
}

// A Secret Service of the session's own, unlocked, so that the sign-in can store its token.
async function startKeyring() {
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  daemon.stdin.end('tallowick-bench-keyring');
  const ask = (...args) => x('dbus-send', '--session', '--print-reply', '--reply-timeout=2000', ...args);
  // The alias is asked for only once the daemon owns the name, so that the bus activates no second daemon.
  await until('the keyring on the session bus', async () => {
    const owned = await ask('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets');
    if (!owned.includes('boolean true')) return null;
    const alias = await ask('--dest=org.freedesktop.secrets', '/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.ReadAlias', 'string:default');
    const path = /object path "(.*)"/.exec(alias)?.[1];
    return path && path !== '/' ? path : null;
  });
  return daemon;
}

const dir = mkdtempSync(join(tmpdir(), 'tw-bench-desktop-'));
const tone = join(dir, 'tone.wav');
// One second of a 440 Hz tone: loud enough that the recogniser runs.
await x('sox', '-n', '-r', '16000', '-c', '1', '-b', '16', tone, 'synth', String(TONE_MS / 1000), 'sine', '440', 'vol', '0.3');
const keyring = await startKeyring();
const cloud = await startCloud({ users: [{ id: 'u1', email: 'bench@example.test', token: TOKEN }] });
const proxy = await startServiceProxy(cloud);
const programEnv = { ...cloud.env, ...proxy.env };
let program;
let timer;
let field;
let result;
try {
  program = await Program.start({ env: programEnv });
  cloud.setAppOrigin(new URL(program.addresses().main).origin);
  // A later launch hands the sign-in link over, as the website's sign-in does; the page stores the token once
  // the service has confirmed it, and is signed in from then on. The page may not listen yet when the first
  // link comes: the link is handed over again until the service is asked.
  const launch = () =>
    new Promise((resolve, reject) => {
      const child = spawn(programPath, [`tallowick://auth?token=${TOKEN}`], {
        stdio: 'ignore',
        env: { ...process.env, ...programEnv, TALLOWICK_RESOURCE_DIR: program.dir, TALLOWICK_INSTANCE_SOCKET: join(program.dir, 'instance.sock') },
      });
      child.on('error', reject);
      child.on('close', resolve);
    });
  await until('the sign-in link taken by the page', async () => {
    await launch();
    return until('the service asked', () => cloud.requestsTo('auth/me').length > 0, Boolean, 3_000).catch(() => false);
  });
  await until('the sign-in token stored', () => program.invoke('get_credential', { key: CREDENTIAL_KEY }), (t) => t === TOKEN);

  field = lineProcess(join(bin, 'tw_bench_text_field'), [FIELD_TITLE]);
  const [fieldWindow] = await until(`the window "${FIELD_TITLE}"`, () => windowsNamed(`^${FIELD_TITLE}$`), (w) => w.length > 0);
  const focusField = async () => {
    if ((await activeWindow()) === fieldWindow) return;
    await x('xdotool', 'windowactivate', '--sync', fieldWindow);
    await until('the focus on the field', activeWindow, (w) => w === fieldWindow);
  };
  timer = lineProcess(join(bin, 'tw_bench_x_timer'), []);
  await timer.next((l) => l === 'ready', 'ready');
  const press = async () => {
    const answer = timer.next((l) => l.startsWith('chord '), 'the chord');
    timer.send('chord');
    return BigInt((await answer).split(' ')[1]);
  };
  // The recognition time of the n-th recognition, from the program's log line.
  const recognitionMs = async (n) => {
    const line = await until(
      `recognition ${n + 1} logged`,
      () => program.stderr.split('\n').filter((l) => l.startsWith('[dictate/whisper]') && l.includes(' audio '))[n],
    );
    const [, value, unit] = line.match(/ in ([\d.]+)(s|ms|µs|ns)$/);
    return Number(value) * { s: 1000, ms: 1, µs: 1e-3, ns: 1e-6 }[unit];
  };
  const starts = () => program.stderr.split('\n').filter((l) => l.startsWith('[dictate] session started')).length;

  // The warm-up: the first press after the sign-in may still find the page's user unset, so it is pressed
  // again until a dictation starts; its HUD also makes the window that is watched from then on.
  await focusField();
  await until('a dictation started by the hotkey', async () => {
    const before = starts();
    await press();
    return until('the session started', starts, (n) => n > before, 5_000).catch(() => false);
  });
  await until('the HUD shown', () => windowsNamed('^Dictate$'), (w) => w.length > 0);
  await until('the microphone delivering', () => program.invoke('dictate_current_duration_ms'), (ms) => ms > 0);
  await x('paplay', '--device=mic_feed', tone);
  await press();
  await field.next((l) => /^changed \d+ .+/.test(l), 'the warm-up text');
  let recognitions = 1;
  await until('the HUD hidden', () => windowsNamed('^Dictate$'), (w) => w.length === 0);
  const watching = timer.next((l) => l.startsWith('watching') || l === 'missing', 'the watch');
  timer.send('watch Dictate');
  if ((await watching) === 'missing') throw new Error('the HUD window "Dictate" is not on the X server');

  // The floors.
  const xtestLine = timer.next((l) => l.startsWith('xtest '), 'the XTest round trips', 120_000);
  timer.send(`xtest ${XTEST_ROUND_TRIPS}`);
  const xtest = (await xtestLine).split(' ').slice(1).map((ns) => Number(ns) / 1e6);
  for (let i = 0; i < 50; i++) await program.invoke('dictate_is_active');
  const roundTrips = [];
  for (let i = 0; i < ROUND_TRIPS; i++) {
    const start = performance.now();
    await program.invoke('dictate_is_active');
    roundTrips.push(performance.now() - start);
  }

  const toHud = [];
  const stopPath = [];
  const recognition = [];
  for (let run = 0; run < RUNS + 1; run++) {
    field.send('clear');
    await field.next((l) => l === 'cleared', 'the field emptied');
    await focusField();
    timer.forget();
    field.forget();
    const pressed = await press();
    const shown = BigInt((await timer.next((l) => l.startsWith('drawn '), 'the HUD drawn')).split(' ')[1]);
    await until('the microphone delivering', () => program.invoke('dictate_current_duration_ms'), (ms) => ms > 0);
    await x('paplay', '--device=mic_feed', tone);
    const stopped = await press();
    const changed = await field.next((l) => /^changed \d+ .+/.test(l), 'the text in the field');
    const [, at, ...text] = changed.split(' ');
    if (text.join(' ') !== 'hello world') throw new Error(`the field holds "${text.join(' ')}", not the recognised text`);
    const recognised = await recognitionMs(recognitions++);
    await timer.next((l) => l.startsWith('unmapped '), 'the HUD hidden');
    if (run > 0) {
      toHud.push(nsToMs(shown - pressed));
      stopPath.push(nsToMs(BigInt(at) - stopped) - recognised);
      recognition.push(recognised);
    }
    // The page's controller goes back to idle once the command's answer reaches it, after the HUD is hidden.
    await sleep(200);
  }
  result = { xtest, roundTrips, toHud, stopPath, recognition };
} finally {
  await timer?.close();
  await field?.close();
  await program?.stop();
  await proxy.close();
  await cloud.close();
  keyring.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}

const ms = (v) => `${v.toFixed(2)} ms`;
const verdict = (ok) => (ok ? 'met' : 'missed');
const xt = median(result.xtest);
const rt = median(result.roundTrips);
const hudFloor = xt + 3 * rt + FRAME_MS;
const stopFloor = xt + STOP_WAIT_MS + PASTE_WAIT_MS;
const report = (name, values, floor, floorText) => {
  const m = median(values);
  console.log(
    `${name}: median ${ms(m)}, p90 ${ms(p90(values))}; floor ${floorText} = ${ms(floor)}; ` +
      `goal at most 1.2 x floor = ${ms(1.2 * floor)} -> ${verdict(m <= 1.2 * floor)} (${(m / floor).toFixed(2)} x)`,
  );
};
console.log(`dictation on the real desktop: ${RUNS} runs after one warm-up, same program, same run`);
console.log(`bare XTest round trip (median of ${XTEST_ROUND_TRIPS}): ${ms(xt)}, p90 ${ms(p90(result.xtest))}`);
console.log(`bare invoke round trip (median of ${ROUND_TRIPS}): ${ms(rt)}, p90 ${ms(p90(result.roundTrips))}`);
report('press to HUD drawn', result.toHud, hudFloor, `XTest + 3 round trips + 1 frame`);
report('stop to text in the field, less recognition', result.stopPath, stopFloor, `XTest + ${STOP_WAIT_MS} ms stop + ${PASTE_WAIT_MS} ms paste wait`);
console.log(`recognition (logged by the program, subtracted above): median ${ms(median(result.recognition))}`);
