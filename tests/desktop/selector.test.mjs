// The program's see-through windows on a real X server without a compositing manager (run under
// tests/desktop/session with an 800 x 600 screen; openbox composites nothing): the region selector shows the
// screen under it, dimmed by its page, and the HUD's rounded corners show the screen itself. A window of known
// colours is painted by another program (tw_x_paint, TW_X_PAINT).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { PAINT_MS, Program, near, over, pixels, screenshot, until, windowsNamed, x } from './desktop.mjs';

const ROOT = [0x20, 0x60, 0xc0];
const RED = [0xe0, 0x20, 0x20];
const GREEN = [0x20, 0xc0, 0x40];
const BLACK = [0, 0, 0];
// The selector page's veil: black at 35 % over the screen (screen/RegionSelectorPage.tsx).
const VEIL = 0.35;
const hex = (c) => c.map((v) => v.toString(16).padStart(2, '0')).join('');

let program;
let painter;

// A window's place on the screen: { x, y, width, height }.
async function geometry(window) {
  const info = await x('xwininfo', '-id', window);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

// Where a shot of the whole screen differs from `want(x, y)` on a grid of 8 px outside `skip`: the first few
// points and how many there are; empty where it does not.
async function differences(name, want, skip = () => false) {
  const shot = await pixels(await screenshot(name));
  const wrong = [];
  for (let py = 4; py < shot.height; py += 8)
    for (let px = 4; px < shot.width; px += 8)
      if (!skip(px, py) && !near(shot.at(px, py), want(px, py), 3)) wrong.push(`(${px}, ${py}) ${shot.at(px, py)} for ${want(px, py)}`);
  return wrong.length > 4 ? [...wrong.slice(0, 4), `and ${wrong.length - 4} more`] : wrong;
}

before(async () => {
  await x('xsetroot', '-solid', `#${hex(ROOT)}`);
  program = await Program.start();
  await until('the main window', () => windowsNamed('^Tallowick AI$'), (w) => w.length > 0);
  // Only what stands still is under the windows: the main window's page may still be drawing.
  await program.invoke('plugin:window|hide', { label: 'main' });
  await until('the main window hidden', () => windowsNamed('^Tallowick AI$'), (w) => w.length === 0);
  // Red on the left half, green on the right.
  painter = spawn(process.env.TW_X_PAINT, ['Painted', '300x200', '60,120', hex(RED), hex(GREEN), hex(RED), hex(GREEN)], { stdio: 'ignore' });
  await until('the painted window', () => windowsNamed('^Painted$'), (w) => w.length > 0);
});

after(async () => {
  painter?.kill('SIGKILL');
  await program?.stop();
});

test('the region selector shows the screen under it through its veil', async () => {
  const under = await pixels(await screenshot('selector-under'));
  assert.deepEqual(under.at(100, 200), RED, 'the painted window is on the screen');
  await program.invoke('open_region_selector', { displayIndex: null });
  try {
    const [selector] = await until('the selector shown', () => windowsNamed('^Select region$'), (w) => w.length > 0);
    assert.deepEqual(await geometry(selector), { x: 0, y: 0, width: 800, height: 600 });

    const veiled = (px, py) => over(BLACK, VEIL, under.at(px, py));
    // The page's hint stands at the top, in the middle.
    const hint = (px, py) => py < 220 && Math.abs(px - 400) < 260;
    // A new window's page: its web process starts with it, the slowest first drawing on a loaded machine.
    await until('the selector drawn over the screen', () => differences('selector', veiled, hint), (wrong) => wrong.length === 0, 2 * PAINT_MS);
    const shot = await pixels(await screenshot('selector'));
    for (const [px, py, colour, what] of [
      [100, 200, RED, 'the painted window\'s left'],
      [300, 200, GREEN, 'its right'],
      [700, 500, ROOT, 'the desktop'],
    ])
      assert.ok(near(shot.at(px, py), over(BLACK, VEIL, colour), 3), `${what}: ${shot.at(px, py)}`);
  } finally {
    await program.invoke('close_region_selector');
    await until('the selector closed', () => windowsNamed('^Select region$'), (w) => w.length === 0);
  }
});

test('the HUD\'s rounded corners show the screen under them', async () => {
  const under = await pixels(await screenshot('hud-under'));
  // Its left corners over the painted window's red, its right ones over the desktop.
  await program.invoke('plugin:window|set_position', { label: 'dictate-hud', value: { type: 'Physical', x: 150, y: 180 } });
  await program.invoke('plugin:window|show', { label: 'dictate-hud' });
  try {
    await hudCorners(under);
  } finally {
    await program.invoke('plugin:window|hide', { label: 'dictate-hud' });
  }
});

async function hudCorners(under) {
  const [hud] = await until('the HUD shown', () => windowsNamed('^Dictate$'), (w) => w.length > 0);
  const box = await geometry(hud);
  assert.deepEqual([box.x, box.y], [150, 180]);
  assert.deepEqual(under.at(box.x, box.y), RED, 'the painted window under the HUD\'s top left');
  const inside = (px, py) => px >= box.x && px < box.x + box.width && py >= box.y && py < box.y + box.height;
  // The panel is drawn (dark) across the middle of its top edge.
  const top = [box.x + Math.floor(box.width / 2), box.y + 3];
  await until('the HUD drawn', async () => (await pixels(await screenshot('hud'))).at(...top), (p) => p.every((v) => v < 0x40), PAINT_MS);
  // Outside its rounded corners (radius 14) the screen is as it was; outside the HUD nothing changed.
  const corners = [
    [0, 0],
    [box.width - 1, 0],
    [0, box.height - 1],
    [box.width - 1, box.height - 1],
    [2, 2],
    [box.width - 3, box.height - 3],
  ];
  const shot = await pixels(await screenshot('hud'));
  for (const [dx, dy] of corners) {
    const [px, py] = [box.x + dx, box.y + dy];
    assert.ok(near(shot.at(px, py), under.at(px, py), 2), `the corner pixel (${dx}, ${dy}): ${shot.at(px, py)}, under it ${under.at(px, py)}`);
  }
  assert.deepEqual(await differences('hud', (px, py) => under.at(px, py), inside), []);
}
