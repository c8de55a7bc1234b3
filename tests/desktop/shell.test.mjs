// The program's place on a real desktop (run under tests/desktop/session with TW_NOTIFICATION_SERVER): the
// handler of tallowick:// links and a link opened with xdg-open reaching the running program, start at login,
// the shell's open through the desktop's default handler, and a notification with its buttons.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { PAINT_MS, Program, programPath, screenshot, sentNotifications as sent, signInMissing, until, windowsNamed, x } from './desktop.mjs';

const run = promisify(execFile);
const dataHome = process.env.XDG_DATA_HOME;
const configHome = process.env.XDG_CONFIG_HOME;
const scratch = mkdtempSync(join(tmpdir(), 'tw-shell-test-'));
let program;

before(async () => {
  // The instance channel at its usual place, where a launch by xdg-open finds it.
  program = await Program.start({ env: { TALLOWICK_INSTANCE_SOCKET: undefined } });
  // The main window's page has loaded (a page that loads drops the listeners of the window's earlier page).
  const [main] = await until('the main window', () => windowsNamed('^Tallowick AI$'), (w) => w.length > 0);
  await until('the main window drawn with its logo and font', async () => signInMissing(await screenshot('shell-main-window', main)), (missing) => missing.length === 0, PAINT_MS);
});

after(async () => {
  await program?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

// The keys of a desktop entry's [Desktop Entry] group.
function entry(file) {
  const keys = {};
  let inGroup = false;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (line.startsWith('[')) inGroup = line === '[Desktop Entry]';
    else if (inGroup && line.includes('=')) keys[line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
  }
  return keys;
}

async function validates(file) {
  const { stdout, stderr } = await run('desktop-file-validate', [file]).catch((e) => e);
  assert.equal(`${stdout}${stderr}`, '', `desktop-file-validate ${file}`);
}

test('the tallowick:// handler is a desktop entry of the user and the default, and xdg-open hands a link to the running program', async () => {
  const file = join(dataHome, 'applications', 'tallowick-url-handler.desktop');
  await until('the handler written at start-up', () => existsSync(file));
  await validates(file);
  const keys = entry(file);
  assert.equal(keys.Exec, `${realpathSync(programPath)} %u`);
  assert.equal(keys.MimeType, 'x-scheme-handler/tallowick;');
  assert.equal((await x('xdg-mime', 'query', 'default', 'x-scheme-handler/tallowick')).trim(), 'tallowick-url-handler.desktop');

  const links = await program.bridge.listen('deep-link://new-url');
  const link = 'tallowick://auth?token=from-the-browser';
  await run('xdg-open', [link]);
  await until('the link in the running program', () => links.length > 0);
  assert.deepEqual(links, [[link]]);
});

test('start at login is an XDG autostart entry that starts the program without arguments', async () => {
  const file = join(configHome, 'autostart', 'tallowick.desktop');
  assert.equal(await program.invoke('plugin:autostart|is_enabled'), false);
  assert.equal(await program.invoke('plugin:autostart|enable'), null);
  assert.equal(await program.invoke('plugin:autostart|is_enabled'), true);
  await validates(file);
  assert.equal(entry(file).Exec, realpathSync(programPath));
  assert.equal(await program.invoke('plugin:autostart|disable'), null);
  assert.equal(existsSync(file), false);
  assert.equal(await program.invoke('plugin:autostart|is_enabled'), false);
});

test("the shell's open goes to the desktop's default handler of the link", async () => {
  // A browser of the test's own: it writes down the link it is given.
  const opened = join(scratch, 'opened.txt');
  const browser = join(scratch, 'browser');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(browser, 0o755);
  mkdirSync(join(dataHome, 'applications'), { recursive: true });
  writeFileSync(
    join(dataHome, 'applications', 'tw-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`,
  );
  await run('xdg-mime', ['default', 'tw-test-browser.desktop', 'x-scheme-handler/https']);
  const url = 'https://tallowick.example/signup?source=desktop';
  // The program's desktop finds a new application once it has seen its folder change.
  await until(
    'the link with the test browser',
    async () => {
      if (!existsSync(opened)) await program.invoke('plugin:shell|open', { path: url }).catch(() => {});
      return existsSync(opened) && readFileSync(opened, 'utf8').split('\n')[0];
    },
    (first) => first === url,
  );
});

test('a notification reaches the notification server with its buttons, and the one pressed comes back to the page', async () => {
  assert.equal(await program.invoke('plugin:notification|is_permission_granted'), true);
  assert.equal(await program.invoke('plugin:notification|request_permission'), 'granted');
  await program.invoke('plugin:notification|register_action_types', {
    types: [{ id: 'recording-check', actions: [{ id: 'stop-recording', title: 'Stop & save' }, { id: 'keep-recording', title: 'Keep recording' }] }],
  });
  const actions = [];
  const handler = 4242;
  program.bridge.callbacks.set(handler, (payload) => actions.push(payload));
  await program.invoke('plugin:notification|register_listener', { event: 'actionPerformed', handler });
  await program.invoke('plugin:notification|notify', {
    options: { title: 'Still recording', body: 'No audio for 10 minutes', actionTypeId: 'recording-check' },
  });

  const [shown] = (await sent()).filter((n) => n.summary === 'Still recording');
  assert.equal(shown.body, 'No audio for 10 minutes');
  assert.equal(shown.app_name, 'Tallowick AI');
  assert.deepEqual(shown.actions, ['stop-recording', 'Stop & save', 'keep-recording', 'Keep recording']);

  await x('gdbus', 'call', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path',
    '/org/freedesktop/Notifications', '--method', 'org.tallowick.Test.Notifications.InvokeAction', String(shown.id), 'stop-recording');
  await until('the button pressed on the page', () => actions.length > 0);
  assert.equal(actions[0].actionId, 'stop-recording');
  assert.equal(actions[0].notification.title, 'Still recording');
  assert.equal(actions[0].notification.actionTypeId, 'recording-check');
});

test('with no tray host the program runs on and says once that its icon is not shown', async () => {
  const told = () => program.stderr.split('\n').filter((l) => l.startsWith('[tray] no tray host')).length;
  await until('the tray line in the log', () => told() > 0);
  assert.equal(told(), 1);
  assert.deepEqual(await program.invoke('list_displays').then((d) => d.length > 0), true);
});
