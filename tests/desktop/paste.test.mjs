// The program's paste on a real X11 desktop (run under tests/desktop/session), into real programs: a GTK field
// that is busy when the paste arrives (tw_clipboard_tool field), xterm running bash, zenity's field with the
// hotkey's Shift still held, a window that closed meanwhile; a clipboard that held an image, rich text and
// files coming back with every byte, also once the program has ended (kept served, or handed to a clipboard
// manager: tw_clipboard_tool manager).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Program,
  TextField,
  activeWindow,
  clipboardBytes,
  clipboardTargets,
  clipboardText,
  lineProcess,
  setClipboard,
  until,
  windowsNamed,
  x,
} from './desktop.mjs';

const tool = process.env.TW_CLIPBOARD_TOOL;
const scratch = mkdtempSync(join(tmpdir(), 'tw-paste-test-'));
let program;

before(async () => {
  program = await Program.start();
});

after(async () => {
  await program?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

async function focus(window) {
  await x('xdotool', 'windowactivate', '--sync', window);
  await until('the focus on the window', activeWindow, (w) => w === window);
}

// The tool's GTK field: its text as it last printed it.
async function openField(title, busyMs) {
  const field = lineProcess(tool, ['field', title, ...(busyMs ? [String(busyMs)] : [])]);
  const [window] = await until(`the window "${title}"`, () => windowsNamed(`^${title}$`), (w) => w.length > 0);
  field.window = window;
  field.text = () => {
    const texts = field.lines.filter((l) => l.startsWith('text '));
    return texts.length ? texts.at(-1).slice(5) : '';
  };
  return field;
}

// Sets the clipboard and waits until another program reads it back.
async function copied(text, selection = 'clipboard') {
  await setClipboard(text, selection);
  await until(`the ${selection} set by another program`, () => clipboardText(selection), (t) => t === text);
}

test('a program busy when the paste arrives receives the dictation, never the clipboard it replaced', async () => {
  const field = await openField('Busy field', 1500);
  try {
    await copied('my password');
    await focus(field.window);
    const snapshot = await program.invoke('dictate_capture_foreground');
    const result = await program.invoke('dictate_paste', { text: 'dictated words', snapshot, restoreClipboardMs: 0 });
    assert.equal(result.pasted, true, JSON.stringify(result));
    assert.equal(result.error, null);
    assert.equal(result.clipboard_saved, true);
    await until('the field holding the dictation', () => field.text(), (t) => t === 'dictated words');
    await until('the clipboard put back', clipboardText, (t) => t === 'my password');
    assert.ok(!field.lines.some((l) => l.includes('my password')), field.lines.join('\n'));
  } finally {
    await field.stop();
  }
});

test('xterm running bash gets the text through its own paste keys, and both selections come back', async () => {
  const out = join(scratch, 'xterm-line');
  const term = spawn('xterm', ['-title', 'Shell', '-e', 'bash', '--norc', '--noprofile', '-c', `IFS= read -e -r line; printf %s "$line" > ${out}`], { stdio: 'ignore' });
  try {
    const [window] = await until('the xterm window', () => windowsNamed('^Shell$'), (w) => w.length > 0);
    await copied('copied before');
    await copied('selected before', 'primary');
    await focus(window);
    const snapshot = await program.invoke('dictate_capture_foreground');
    const result = await program.invoke('dictate_paste', { text: 'echo dictated words', snapshot, restoreClipboardMs: 0 });
    assert.equal(result.pasted, true, JSON.stringify(result));
    assert.equal(result.error, null);
    await x('xdotool', 'key', 'Return');
    await until('the line bash read', () => (existsSync(out) ? readFileSync(out, 'utf8') : null), (t) => t !== null);
    assert.equal(readFileSync(out, 'utf8'), 'echo dictated words');
    await until('the clipboard put back', clipboardText, (t) => t === 'copied before');
    await until('the primary selection put back', () => clipboardText('primary'), (t) => t === 'selected before');
  } finally {
    term.kill('SIGKILL');
  }
});

test("with the hotkey's Shift still held the paste waits for its release", async () => {
  const field = await TextField.open('Shift field');
  try {
    await copied('copied before');
    await field.focus();
    const snapshot = await program.invoke('dictate_capture_foreground');
    await x('xdotool', 'keydown', 'shift');
    let released = false;
    try {
      const pasting = program.invoke('dictate_paste', { text: 'lower case words', snapshot, restoreClipboardMs: 0 });
      // The dictation is on the clipboard: the paste is past its clipboard step and waits for the key.
      await until('the dictation lent the clipboard', clipboardText, (t) => t === 'lower case words');
      await x('xdotool', 'keyup', 'shift');
      released = true;
      const result = await pasting;
      assert.equal(result.pasted, true, JSON.stringify(result));
      assert.equal(result.error, null);
    } finally {
      if (!released) await x('xdotool', 'keyup', 'shift');
    }
    assert.equal(await field.text(), 'lower case words');
  } finally {
    field.close();
  }
});

test('a window that closed gets nothing, nor does the one that has the focus now; the text stays on the clipboard', async () => {
  const gone = await TextField.open('Gone');
  const other = await TextField.open('Other');
  try {
    await copied('copied before');
    await gone.focus();
    const snapshot = await program.invoke('dictate_capture_foreground');
    assert.equal(snapshot.title, 'Gone');
    gone.close();
    await until('the window closed', () => windowsNamed('^Gone$'), (w) => w.length === 0);
    await other.focus();
    const result = await program.invoke('dictate_paste', { text: 'words for Gone', snapshot, restoreClipboardMs: 0 });
    assert.deepEqual(result, {
      pasted: false,
      secure_input: false,
      clipboard_saved: true,
      latency_ms: 0,
      error: "'Gone' has closed, so nothing was pasted; the dictated text is on the clipboard",
    });
    assert.equal(await clipboardText(), 'words for Gone');
    assert.equal(await other.text(), '');
  } finally {
    gone.close();
    other.close();
  }
});

// An image big enough to travel in pieces (INCR), rich text, a file list and plain text, as one program offers
// them at once.
function richClipboard(name) {
  const dir = mkdtempSync(join(scratch, `${name}-`));
  const files = {
    'image/png': join(dir, 'picture.png'),
    'text/html': join(dir, 'rich.html'),
    'text/uri-list': join(dir, 'files.txt'),
    'x-special/gnome-copied-files': join(dir, 'gnome.txt'),
    UTF8_STRING: join(dir, 'plain.txt'),
  };
  writeFileSync(files['text/html'], '<b>rich</b> text ✓');
  writeFileSync(files['text/uri-list'], 'file:///home/user/a%20file.txt\r\n');
  writeFileSync(files['x-special/gnome-copied-files'], 'copy\nfile:///home/user/a%20file.txt');
  writeFileSync(files.UTF8_STRING, 'plain words');
  return {
    async own() {
      if (!existsSync(files['image/png'])) await x('convert', '-size', '320x320', 'xc:', '+noise', 'Random', `png:${files['image/png']}`);
      const owner = lineProcess(tool, ['own', 'CLIPBOARD', ...Object.entries(files).map(([t, f]) => `${t}=${f}`)]);
      await owner.next((l) => l === 'owned', 'the clipboard owned');
      return owner;
    },
    targets: Object.keys(files).sort(),
    // What the clipboard does not hold as the owner offered it; empty once it holds all of it.
    async missing() {
      const differences = [];
      const targets = await clipboardTargets();
      if (JSON.stringify(targets) !== JSON.stringify(this.targets)) differences.push(`targets ${targets.join(' ')}`);
      for (const [target, file] of Object.entries(files)) {
        const bytes = await clipboardBytes(target);
        if (!bytes || !bytes.equals(readFileSync(file))) differences.push(`${target}: ${bytes ? bytes.length : 'no'} bytes`);
      }
      return differences;
    },
  };
}

// Pastes into a fresh zenity field and waits until the clipboard is back as the owner offered it.
async function pasteOver(p, clipboard, title) {
  const field = await TextField.open(title);
  try {
    await field.focus();
    const snapshot = await p.invoke('dictate_capture_foreground');
    const result = await p.invoke('dictate_paste', { text: 'over the image', snapshot, restoreClipboardMs: 0 });
    assert.equal(result.pasted, true, JSON.stringify(result));
    assert.equal(result.clipboard_saved, true);
    try {
      await until('every format back with its bytes', () => clipboard.missing(), (m) => m.length === 0);
    } catch (error) {
      const lines = p.stderr.split('\n').filter((l) => l.includes('[clipboard]') || l.includes('[dictate/paste]'));
      throw new Error(`${error.message}\n--- the program's clipboard lines ---\n${lines.join('\n')}`);
    }
    assert.equal(await field.text(), 'over the image');
  } finally {
    field.close();
  }
}

test('an image, rich text and files on the clipboard come back with every byte', async () => {
  const clipboard = richClipboard('during');
  const owner = await clipboard.own();
  assert.deepEqual(await clipboard.missing(), []);
  await pasteOver(program, clipboard, 'Image field');
  await owner.exited;
});

// The program ends through its restart: the old process hands on what it serves, then the executable starts
// again in its place (and the tests go on with it).
async function restartAndWait() {
  const before = program.stderr.length;
  program.invoke('plugin:process|restart').catch(() => {});
  await program.ready(before);
}

test('once the program has ended, the clipboard it gave back is still served', async () => {
  const clipboard = richClipboard('kept');
  const owner = await clipboard.own();
  await pasteOver(program, clipboard, 'Kept field');
  await owner.exited;
  await restartAndWait();
  // By the process the program handed it to, until another program takes the clipboard.
  assert.deepEqual(await clipboard.missing(), []);
  await copied('taken by another program');
});

test('once the program has ended, the clipboard it gave back is with the clipboard manager', async () => {
  const manager = lineProcess(tool, ['manager']);
  const managing = await manager.next((l) => l.startsWith('managing '), 'the clipboard manager');
  try {
    const clipboard = richClipboard('managed');
    const owner = await clipboard.own();
    await pasteOver(program, clipboard, 'Managed field');
    await owner.exited;
    await restartAndWait();
    await manager.next((l) => l.startsWith('saved '), 'the manager saving the clipboard');
    assert.deepEqual(await clipboard.missing(), []);
    // The manager serves it, not a process of the program's.
    assert.equal(`managing ${(await x(tool, 'owner', 'CLIPBOARD')).trim()}`, managing);
  } finally {
    await manager.stop();
  }
});
