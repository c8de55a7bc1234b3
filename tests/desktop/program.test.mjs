// The program on a real X server (run under tests/desktop/session): its windows are real windows that show the
// interface, and dictation reaches other programs through the real keyboard, clipboard and microphone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { PAINT_MS, Program, TextField, clipboardText, hudMissing, screenshot, setClipboard, signInMissing, until, windowsNamed, x } from './desktop.mjs';

const run = promisify(execFile);
let program;
const scratch = mkdtempSync(join(tmpdir(), 'tw-desktop-test-'));

before(async () => {
  program = await Program.start();
});

after(async () => {
  await program?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

test('the main window is a real window that shows the sign-in screen', async () => {
  const [main] = await until('the main window', () => windowsNamed('^Tallowick AI$'), (w) => w.length > 0);
  await until('the sign-in screen drawn in the main window with its logo and font', async () => signInMissing(await screenshot('main-window', main)), (missing) => missing.length === 0, PAINT_MS);
  const geometry = await x('xdotool', 'getwindowgeometry', main);
  assert.match(geometry, /Geometry: 480x760/);
});

test('list_displays answers the monitors of the X server', async () => {
  const displays = await program.invoke('list_displays');
  const listed = await x('xrandr', '--listmonitors');
  const count = Number(/Monitors: (\d+)/.exec(listed)[1]);
  assert.equal(displays.length, count);
  const primary = displays.find((d) => d.isPrimary) ?? displays[0];
  assert.deepEqual([primary.x, primary.y, primary.width, primary.height, primary.scaleFactor], [0, 0, 1920, 1080, 1]);
});

test('a dictation pastes the recognised text into the field that had the focus and puts the clipboard back', async () => {
  const field = await TextField.open('Notes');
  try {
    await setClipboard('copied before');
    await until('the clipboard set by another program', clipboardText, (t) => t === 'copied before');
    await field.focus();

    const snapshot = await program.invoke('dictate_start');
    assert.equal(snapshot.title, 'Notes');
    const [hud] = await until('the HUD shown', () => windowsNamed('^Dictate$'), (w) => w.length > 0);
    assert.equal(await until('the focus kept by the field', () => x('xdotool', 'getactivewindow').then((w) => w.trim())), field.window);
    await until('the microphone delivering', () => program.invoke('dictate_current_duration_ms'), (ms) => ms > 0);
    const speech = join(scratch, 'speech.wav');
    await run('espeak-ng', ['-w', speech, 'hello world']);
    // Heard while it plays: the level rises above the silence of the feed (0) only if the speech reaches the stream.
    const playing = run('paplay', ['--device=mic_feed', speech]);
    await until('the speech heard by the microphone', () => program.invoke('dictate_current_rms'), (rms) => rms > 0.005);
    await playing;
    await until('the HUD drawn with its meter and clock', async () => hudMissing(await screenshot('hud', hud)), (missing) => missing.length === 0, PAINT_MS);

    const result = await program.invoke('dictate_stop_and_paste', { restoreClipboardMs: 500 });
    assert.equal(result.transcribe.text, 'hello world');
    assert.equal(result.paste.pasted, true, JSON.stringify(result.paste));
    assert.equal(result.paste.error, null);
    await until('the clipboard put back', clipboardText, (t) => t === 'copied before');
    assert.equal(await field.text(), 'hello world');
  } finally {
    field.close();
  }
});

test('the hotkey pressed on the keyboard reaches the main window as dictate://toggle', async () => {
  const toggles = await program.bridge.listen('dictate://toggle');
  await x('xdotool', 'key', 'ctrl+shift+space');
  await until('the toggle event', () => toggles.length, (n) => n === 1);
  assert.deepEqual(toggles, [null]);
});

test('dictate_type_text types text the keymap has no keys for as written', async () => {
  const field = await TextField.open('Typing');
  try {
    await field.focus();
    const typed = await program.invoke('dictate_type_text', { text: 'héllo wörld ✓ Ünïcode 😀' });
    assert.deepEqual(typed, { typed: true, secure_input: false, skipped_self: false, error: null });
    assert.equal(await field.text(), 'héllo wörld ✓ Ünïcode 😀');
  } finally {
    field.close();
  }
});

test('test_meeting_detection_once answers the Zoom meeting window of a process named zoom', async () => {
  // The tests' tab window, copied so that its process is named like the Zoom client.
  const zoom = join(scratch, 'zoom');
  copyFileSync(process.env.TW_TAB_WINDOW, zoom);
  chmodSync(zoom, 0o755);
  const title = 'Zoom Meeting 123 456 7890';
  const meeting = spawn(zoom, ['--title', title, '--class', 'zoom'], { stdio: 'ignore' });
  try {
    await until('the meeting window', () => windowsNamed(`^${title}$`), (w) => w.length > 0);
    const scan = await program.invoke('test_meeting_detection_once');
    assert.deepEqual(scan.matched, { platform: 'zoom', title, meeting_url: 'https://zoom.us/j/1234567890' });
    assert.ok(scan.titled_windows >= 1, JSON.stringify(scan));
  } finally {
    meeting.kill('SIGKILL');
  }
});
