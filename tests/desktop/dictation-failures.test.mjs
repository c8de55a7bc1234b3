// Dictation's failures as a user meets them on a real desktop (run under tests/desktop/session with a screen of
// 3840 x 1080 and TW_NOTIFICATION_SERVER): the hotkey held by another X client at start-up and taken once that
// client lets go; no microphone (the sound server's default source then being a monitor of the speakers), a
// suspended one, and one unplugged mid-dictation, whose words before the unplug are still pasted; a failure told
// by a notification while the main window is hidden; and two monitors with the primary on the right, where
// `list_displays` and the HUD follow RandR. The test speaks the main page's bridge protocol as the main window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { PAINT_MS, Program, screenshot, sentNotifications as notifications, signInMissing, TextField, until, windowsNamed, x } from './desktop.mjs';

const run = promisify(execFile);
const scratch = mkdtempSync(join(tmpdir(), 'tw-dictation-failures-'));
const CONFLICT = 'HotKey already registered: Ctrl+Shift+Space';
const SUSPENDED = 'The requested device is suspended and records nothing; resume it in the sound settings.';
const GONE = 'The requested device is no longer available. For example, it has been unplugged.';
let holder;
let holderOutput = '';
let program;

// Another X client holding Ctrl+Shift+Space, started before the program.
async function holdHotkey() {
  holder = spawn(process.env.TW_X_HOLD_KEY, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  holder.stdout.setEncoding('utf8').on('data', (t) => (holderOutput += t));
  await until('the other client holding the hotkey', () => holderOutput.includes('held\n'));
}

// The session's microphone: a source remapped from the sink "mic_feed" (tests/desktop/session).
const MICROPHONE = ['module-remap-source', 'source_name=microphone', 'master=mic_feed.monitor', 'source_properties=device.description=Microphone'];
async function unplugMicrophone() {
  const modules = await x('pactl', 'list', 'short', 'modules');
  const line = modules.split('\n').find((l) => l.split('\t')[1] === 'module-remap-source');
  assert.ok(line, modules);
  await x('pactl', 'unload-module', line.split('\t')[0]);
}
async function plugMicrophone() {
  await x('pactl', 'load-module', ...MICROPHONE);
  await x('pactl', 'set-default-source', 'microphone');
}
const defaultSource = async () => (await x('pactl', 'get-default-source')).trim();


before(async () => {
  await holdHotkey();
  program = await Program.start();
  // The main window's page loaded: a load drops the listeners of the window's earlier page, which the test's
  // bridge, speaking as that window, would otherwise lose to a page that loads after it listened.
  const [main] = await until('the main window', () => windowsNamed('^Tallowick AI$'), (w) => w.length > 0);
  await until('the sign-in screen drawn in the main window', async () => signInMissing(await screenshot('dictation-failures-main', main)), (missing) => missing.length === 0, PAINT_MS);
});

after(async () => {
  holder?.kill('SIGKILL');
  await program?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

test('a hotkey held by another client at start-up is a conflict a later page still learns of, and is taken once that client lets go', async () => {
  await until('the conflict logged', () => program.stderr.includes(`[dictate] failed to register global hotkey: ${CONFLICT}\n`));
  // A page that starts now asks, instead of having missed the event.
  assert.deepEqual(await program.invoke('dictate_desktop'), { hotkey_conflict: CONFLICT, system_voice_typing: false });
  const toggles = await program.bridge.listen('dictate://toggle');
  const registered = await program.bridge.listen('dictate://hotkey-registered');
  await x('xdotool', 'key', 'ctrl+shift+space');
  await until('the press at the other client', () => holderOutput.includes('pressed\n'));

  holder.kill('SIGTERM');
  await until('the hotkey taken once it is free', () => registered.length === 1);
  assert.ok(program.stderr.includes('[dictate] global hotkey registered: Ctrl+Shift+Space\n'), program.stderr);
  assert.ok(!program.stderr.includes('Cmd+Shift+Space'), 'the keys of this desktop');
  assert.deepEqual(await program.invoke('dictate_desktop'), { hotkey_conflict: null, system_voice_typing: false });
  await x('xdotool', 'key', 'ctrl+shift+space');
  await until('the press reaching the program', () => toggles.length === 1);
  // The press while the other client held the hotkey went there alone.
  assert.deepEqual(toggles, [null]);
});

test('without a microphone the monitor of the speakers is not taken: the start fails at once', async () => {
  const field = await TextField.open('No microphone');
  try {
    await field.focus();
    await unplugMicrophone();
    try {
      assert.match(await defaultSource(), /\.monitor$/);
      await assert.rejects(program.invoke('dictate_start'), (e) => e.message === JSON.stringify('No input device available'));
      await assert.rejects(program.invoke('dictate_test_mic'), (e) => e.message === JSON.stringify('No input device available'));
      assert.equal(await program.invoke('dictate_is_active'), false);
      assert.equal((await windowsNamed('^Dictate$')).length, 0, 'no HUD');
    } finally {
      await plugMicrophone();
    }
  } finally {
    field.close();
  }
});

test('a suspended microphone fails the start at once with its reason', async () => {
  const field = await TextField.open('Suspended');
  try {
    await field.focus();
    await x('pactl', 'suspend-source', 'microphone', '1');
    try {
      await assert.rejects(program.invoke('dictate_start'), (e) => e.message === JSON.stringify(`Failed to start audio stream: ${SUSPENDED}`));
      assert.equal(await program.invoke('dictate_is_active'), false);
    } finally {
      await x('pactl', 'suspend-source', 'microphone', '0');
    }
  } finally {
    field.close();
  }
});

test('a microphone the server suspended while idle is no failure: it resumes for the dictation', async () => {
  const module = (await x('pactl', 'load-module', 'module-suspend-on-idle', 'timeout=1')).trim();
  try {
    const state = async () => (await x('pactl', 'list', 'short', 'sources')).split('\n').find((l) => l.split('\t')[1] === 'microphone');
    await until('the idle microphone suspended', state, (line) => /\tSUSPENDED$/.test(line ?? ''));
    await program.invoke('dictate_start');
    await until('the microphone delivering', () => program.invoke('dictate_current_duration_ms'), (ms) => ms > 0);
    await program.invoke('dictate_cancel');
  } finally {
    await x('pactl', 'unload-module', module);
  }
});

test('a microphone unplugged mid-dictation ends it at once, told while the main window is hidden, and what it heard is pasted', async () => {
  const field = await TextField.open('Unplugged');
  try {
    await field.focus();
    await program.invoke('plugin:window|hide');
    const lost = await program.bridge.listen('dictate://microphone-lost');
    await program.invoke('dictate_start');
    await until('the microphone delivering', () => program.invoke('dictate_current_duration_ms'), (ms) => ms > 0);
    const speech = join(scratch, 'speech.wav');
    await run('espeak-ng', ['-w', speech, 'hello world']);
    await run('paplay', ['--device=mic_feed', speech]);
    await unplugMicrophone();
    try {
      const text = `The microphone stopped during the dictation: ${GONE}`;
      await until('the loss told to the pages', () => lost.length === 1);
      assert.deepEqual(lost, [text]);
      const told = await until('the notification', notifications, (sent) => sent.some((n) => n.body === text));
      assert.equal(told.find((n) => n.body === text).summary, 'Dictation failed');

      // The main page stops the dictation, as its controller does on the event.
      const result = await program.invoke('dictate_stop_and_paste', { restoreClipboardMs: 500 });
      assert.equal(result.transcribe.text, 'hello world');
      assert.equal(result.paste.pasted, true, JSON.stringify(result.paste));
      assert.equal(await field.text(), 'hello world');
    } finally {
      await plugMicrophone();
      await program.invoke('plugin:window|show');
    }
  } finally {
    field.close();
  }
});

test('a failed start while the main window is hidden is told once by a notification', async () => {
  await program.invoke('plugin:window|hide');
  try {
    const before = (await notifications()).length;
    await x('pactl', 'suspend-source', 'microphone', '1');
    try {
      await assert.rejects(program.invoke('dictate_start'));
    } finally {
      await x('pactl', 'suspend-source', 'microphone', '0');
    }
    const sent = await until('the notification', notifications, (all) => all.length > before);
    assert.deepEqual(
      sent.slice(before).map((n) => [n.summary, n.body]),
      [['Dictation failed', `Failed to start: Failed to start audio stream: ${SUSPENDED}`]],
    );
  } finally {
    await program.invoke('plugin:window|show');
  }
});

test('two monitors with the primary on the right: list_displays and the HUD follow RandR', async () => {
  await x('xrandr', '--setmonitor', 'left', '1920/508x1080/286+0+0', 'screen');
  await x('xrandr', '--setmonitor', '*right', '1920/508x1080/286+1920+0', 'none');
  const displays = await until('both monitors listed', () => program.invoke('list_displays'), (d) => d.length === 2);
  const byName = Object.fromEntries(displays.map((d) => [d.name, d]));
  assert.deepEqual([byName.right.x, byName.right.y, byName.right.isPrimary], [1920, 0, true]);
  assert.deepEqual([byName.left.x, byName.left.isPrimary], [0, false]);

  const field = await TextField.open('Two monitors');
  try {
    await field.focus();
    await program.invoke('dictate_start');
    const [hud] = await until('the HUD shown', () => windowsNamed('^Dictate$'), (w) => w.length > 0);
    // Centred on the right monitor, 80 px above its bottom.
    const geometry = await until('the HUD placed', () => x('xdotool', 'getwindowgeometry', hud), (g) => /Position: 2710,916/.test(g));
    assert.match(geometry, /Geometry: 340x84/);
    await program.invoke('dictate_cancel');
  } finally {
    field.close();
  }
});
