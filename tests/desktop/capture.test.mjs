// The program's screenshots and screen recordings on a real X server (run under tests/desktop/session with an
// 800 x 600 screen): without a world file every mode holds what the screen shows. A window of known colours
// is painted by another program (tw_x_paint, TW_X_PAINT).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { Program, activeWindow, near, pixels, until, windowsNamed, x } from './desktop.mjs';

const ROOT = [0x20, 0x60, 0xc0];
const RED = [0xe0, 0x20, 0x20];
const GREEN = [0x20, 0xc0, 0x40];
const hex = (c) => c.map((v) => v.toString(16).padStart(2, '0')).join('');

let program;
let painter;
let painted;

function assertNear(got, want, what, tolerance = 0) {
  assert.ok(near(got, want, tolerance), `${what}: got ${got}, want ${want}`);
}

// The painted window's client area on the screen.
async function clientOrigin(window) {
  const info = await x('xwininfo', '-id', window);
  return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
}

before(async () => {
  await x('xsetroot', '-solid', `#${hex(ROOT)}`);
  program = await Program.start();
  // The main window first, so that the painted window goes over it.
  await until('the main window', () => windowsNamed('^Tallowick AI$'), (w) => w.length > 0);
  // Red on the left half, green on the right.
  painter = spawn(process.env.TW_X_PAINT, ['Painted', '300x200', '20,20', hex(RED), hex(GREEN), hex(RED), hex(GREEN)], { stdio: 'ignore' });
  [painted] = await until('the painted window', () => windowsNamed('^Painted$'), (w) => w.length > 0);
  await x('xdotool', 'windowactivate', '--sync', painted);
});

after(async () => {
  painter?.kill('SIGKILL');
  await program?.stop();
});

test('a screenshot without a region or a window holds the whole display', async () => {
  const shot = await pixels(await program.invoke('take_screenshot', { mode: 'fullscreen' }));
  assert.deepEqual([shot.width, shot.height], [800, 600]);
  assertNear(shot.at(795, 595), ROOT, 'the bottom-right corner');
});

test('a region screenshot holds exactly the region, at its size', async () => {
  // What lies in the region is on the screen: the painted window on top.
  await x('xdotool', 'windowactivate', '--sync', painted);
  await until('the painted window on top', () => activeWindow(), (w) => w === painted);
  const [cx, cy] = await clientOrigin(painted);
  const rect = { x: cx + 100, y: cy + 50, width: 101, height: 37 };
  const shot = await pixels(await program.invoke('take_screenshot', { mode: 'region', rect }));
  assert.deepEqual([shot.width, shot.height], [101, 37]);
  assertNear(shot.at(2, 2), RED, 'the region\'s left');
  assertNear(shot.at(98, 34), GREEN, 'the region\'s right');
});

test('a window screenshot holds the window, covered or not, at the size the window list gives', async () => {
  const listed = (await program.invoke('list_recordable_windows')).find((w) => w.title === 'Painted');
  assert.ok(listed, 'the painted window is listed');
  // The main window goes over it.
  await program.invoke('plugin:window|show', { label: 'main' });
  await program.invoke('plugin:window|set_focus', { label: 'main' });
  const shot = await pixels(await program.invoke('take_screenshot', { mode: 'window', windowId: listed.windowId }));
  assert.deepEqual([shot.width, shot.height], [listed.width, listed.height]);
  assertNear(shot.at(Math.floor(shot.width / 4), Math.floor(shot.height / 2)), RED, 'the left half');
  assertNear(shot.at(Math.floor((shot.width * 3) / 4), Math.floor(shot.height / 2)), GREEN, 'the right half');
});

test('a window that is not there is refused with the recorder\'s text', async () => {
  await assert.rejects(program.invoke('take_screenshot', { mode: 'window', windowId: 1 }), /That window is no longer available/);
});

for (const mode of ['fullscreen', 'window']) {
  test(`a screen recording in mode "${mode}" holds the real screen`, async () => {
    const windowId = Number(painted);
    const path = await program.invoke('start_screen_recording', { mode, windowId, rect: null, showClicks: false });
    await until('a second recorded', () => program.invoke('get_screen_recording_status'), (s) => s.duration_seconds >= 1);
    const status = await program.invoke('stop_screen_recording');
    assert.equal(status.file_path, path);
    const frame = await pixels(path);
    if (mode === 'fullscreen') {
      assert.deepEqual([frame.width, frame.height], [800, 600]);
      assertNear(frame.at(795, 595), ROOT, 'the bottom-right corner', 12);
    } else {
      assertNear(frame.at(Math.floor(frame.width / 4), Math.floor(frame.height / 2)), RED, 'the left half', 12);
      assertNear(frame.at(Math.floor((frame.width * 3) / 4), Math.floor(frame.height / 2)), GREEN, 'the right half', 12);
    }
  });
}
