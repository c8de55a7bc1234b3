// The main window and the HUD at a larger text (TW_TEXT_SCALE: GDK_DPI_SCALE, which WebKitGTK zooms its pages by)
// or at a larger scale (TW_GDK_SCALE: GDK_SCALE, run on a screen as many times larger): the program runs signed in
// on the home page, at 1 and then at the scale, and each time shows the HUD. Every object of the two pages is
// where it was at 1 and as many times larger, so nothing overlaps or is cut that is not at 1 (a word wrapped to a
// new line, a title cut short, the meter under the clock all move or size an object); the windows are as many times
// larger (the main window within the screen), and the HUD's screenshot shows its meter and its clock.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PAINT_MS, TextField, accessible, hudMissing, screenshot, signedIn, until, windowsNamed, x } from './desktop.mjs';

const textScale = Number(process.env.TW_TEXT_SCALE ?? 1);
const gdkScale = Number(process.env.TW_GDK_SCALE ?? 1);
const scaled = { ...(textScale !== 1 ? { GDK_DPI_SCALE: String(textScale) } : {}), ...(gdkScale !== 1 ? { GDK_SCALE: String(gdkScale) } : {}) };
const label = `text-${textScale}-scale-${gdkScale}`;

async function geometry(window) {
  const out = await x('xdotool', 'getwindowgeometry', window);
  const [, width, height] = /Geometry: (\d+)x(\d+)/.exec(out).map(Number);
  return { width, height };
}

// What an object is in both runs: its role, name and text, their figures aside (the clock, the times of the demo
// account's meetings, which each run makes anew).
const keyOf = (o) => `${o.role} ${JSON.stringify(o.name)} ${JSON.stringify(o.text ?? '')}`.replace(/\d+/g, '#');

// A page's objects on the bus, placed from its document's corner: { key, box: [x, y, width, height] }, with the
// document's own box.
function layout(nodes) {
  const at = nodes.findIndex((o) => o.role === 'document web');
  const doc = nodes[at].box;
  const objects = nodes
    .slice(at + 1)
    .filter((o) => o.box && o.states.includes('showing') && o.box[2] > 0 && o.box[3] > 0)
    .map((o) => ({ key: keyOf(o), box: [o.box[0] - doc[0], o.box[1] - doc[1], o.box[2], o.box[3]] }));
  return { doc, objects };
}

// The windows and the pages' objects of a run of the program with `env`.
async function measure(env) {
  const run = await signedIn({ env, home: true });
  let field;
  try {
    const { program, main } = run;
    const pid = program.child.pid;
    const page = layout(await accessible(pid, { frame: 'Tallowick AI' }));
    const mainSize = await geometry(main);
    await screenshot(`scale-main-${label}-${Object.keys(env).length ? 'scaled' : 'base'}`, main);

    // A field of another program has the focus while the HUD shows, as in a dictation.
    field = await TextField.open(`Notes ${label}`);
    await field.focus();
    await program.invoke('dictate_start');
    const [hud] = await until('the HUD shown', () => windowsNamed('^Dictate$'), (w) => w.length > 0);
    // The HUD's page fits its window to itself once it is shown: the window grows to the page's design width (340)
    // as many times larger as the page is zoomed, and its page is laid out.
    const zoom = Object.keys(env).length ? textScale * gdkScale : 1;
    const { size: hudSize } = await until(
      `the HUD fitted to its page (${340 * zoom} wide)`,
      async () => {
        const drawn = layout(await accessible(pid, { frame: 'Dictate' }));
        return { size: await geometry(hud), laidOut: drawn.doc[2] > 0 && drawn.objects.some((o) => o.key.startsWith('push button "Cancel dictation"')) };
      },
      ({ size, laidOut }) => laidOut && Math.abs(size.width - 340 * zoom) <= 1,
      PAINT_MS,
    );
    await until('the HUD drawn with its meter and clock', async () => hudMissing(await screenshot(`scale-hud-${label}-${zoom === 1 ? 'base' : 'scaled'}`, hud), zoom), (m) => m.length === 0, PAINT_MS);
    const hudPage = layout(await accessible(pid, { frame: 'Dictate' }));
    await program.invoke('dictate_cancel');
    return { mainSize, page, hudSize, hudPage };
  } finally {
    field?.close();
    await run.stop();
  }
}

let base;
let big;

before(async () => {
  base = await measure({});
  big = await measure(scaled);
});

// Fails unless every object of `small` is in `large` at `k` times its place and size (a text's ink may differ by a
// few pixels; a wrap or a cut changes a height or a width by a line or a word). Objects below what the larger page
// shows of the smaller are not compared.
function assertScaled(what, small, large, k, least) {
  const seen = large.doc[3] / k;
  let compared = 0;
  const remaining = new Map();
  for (const o of large.objects) remaining.set(o.key, [...(remaining.get(o.key) ?? []), o.box]);
  const wrong = [];
  for (const o of small.objects) {
    if (o.box[1] + o.box[3] > seen) continue;
    const candidates = remaining.get(o.key);
    if (!candidates?.length) {
      wrong.push(`${o.key}: not at the larger scale`);
      continue;
    }
    const box = candidates.shift();
    compared++;
    const want = o.box.map((v) => v * k);
    const slack = (v) => 3 + 0.03 * v;
    if (box.some((v, i) => Math.abs(v - want[i]) > slack(want[i])))
      wrong.push(`${o.key}: at ${JSON.stringify(box)}, not ${JSON.stringify(want.map(Math.round))}`);
  }
  assert.deepEqual(wrong, [], `${what}: objects not where they were, ${k} times larger`);
  assert.ok(compared >= least, `${what}: ${compared} objects compared, fewer than the ${least} the page shows`);
}

// How many times larger the pages' objects are on the bus: the text scale; a GDK_SCALE scales the window's pixels,
// which the bus counts as the window's own units.
const pageZoom = () => big.hudPage.doc[2] / base.hudPage.doc[2];

test('the main window is as many times larger, and its page as it was at 1', () => {
  const k = textScale * gdkScale;
  assert.equal(big.mainSize.width, Math.round(base.mainSize.width * k), JSON.stringify([base.mainSize, big.mainSize]));
  const screen = Number(/dimensions:\s+\d+x(\d+)/.exec(process.env.TW_SCREEN ?? '')?.[1] ?? Infinity);
  assert.ok(big.mainSize.height === Math.round(base.mainSize.height * k) || big.mainSize.height < screen, JSON.stringify(big.mainSize));
  assertScaled('the main window', base.page, big.page, pageZoom(), 20);
});

test('the HUD grows with its page, whose meter, clock and button keep their places', () => {
  const k = textScale * gdkScale;
  assert.deepEqual(big.hudSize, { width: Math.round(base.hudSize.width * k), height: Math.round(base.hudSize.height * k) });
  assertScaled('the HUD', base.hudPage, big.hudPage, pageZoom(), 2);
});
