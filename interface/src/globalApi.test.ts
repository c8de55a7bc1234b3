// The global API scripts that the native side injects into every page before the page's own
// scripts: each test loads them, as classic scripts, into a fresh window.
// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';
import { makeFakeBridge, type FakeBridge } from './test/fakeBridge';

const dir = new URL('../../host/scripts/global-api/', import.meta.url);
const files = readdirSync(dir)
  .filter((name) => name.endsWith('.js'))
  .sort();
const source = (name: string) => readFileSync(new URL(name, dir), 'utf8');

const CORE_NAMESPACES = [
  'app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview', 'webviewWindow', 'window',
];
const EXTENSIONS = [
  'autostart', 'clipboardManager', 'deepLink', 'fs', 'globalShortcut', 'notification', 'positioner', 'process',
  'shell', 'updater',
];

type Api = Record<string, Record<string, (...args: unknown[]) => unknown>>;

function load(names: string[], bridge: FakeBridge | null = makeFakeBridge()) {
  const dom = new JSDOM('<!doctype html><title>t</title>', { runScripts: 'outside-only' });
  const win = dom.window as unknown as Window & { __TALLOWICK__?: Api; eval(code: string): unknown };
  if (bridge) win.__TALLOWICK_INTERNALS__ = bridge;
  for (const name of names) win.eval(source(name));
  return { win, api: win.__TALLOWICK__ as Api };
}

describe('global API scripts', () => {
  it('are the core script and the ten extensions, in order', () => {
    expect(files).toHaveLength(11);
    expect(files[0]).toBe('01-core.js');
    expect(files.map((name) => name.replace(/^\d\d-|\.js$/g, '').replace(/-(.)/g, (_, c) => c.toUpperCase()))).toEqual([
      'core',
      ...EXTENSIONS,
    ]);
  });

  it('build the global object with every namespace, frozen and read-only', () => {
    const { win, api } = load(files);
    expect(Object.keys(api)).toEqual([...CORE_NAMESPACES, ...EXTENSIONS]);
    for (const name of Object.keys(api)) {
      const descriptor = Object.getOwnPropertyDescriptor(api, name)!;
      expect(descriptor.writable, name).toBe(false);
      expect(descriptor.configurable, name).toBe(false);
      expect(Object.isFrozen(api[name]), name).toBe(true);
    }
    expect(() => win.eval("'use strict'; window.__TALLOWICK__.fs = {};")).toThrow();
    expect(() => win.eval("'use strict'; window.__TALLOWICK__.window.show = null;")).toThrow();
    expect(() => win.eval("'use strict'; delete window.__TALLOWICK__.shell;")).toThrow();
    win.eval('window.__TALLOWICK__.updater = null;');
    expect(api.updater.check).toBeTypeOf('function');
  });

  it.each([
    ['app', 'getVersion', [], 'plugin:app|version', undefined],
    ['window', 'show', [], 'plugin:window|show', { label: 'main' }],
    ['window', 'hide', ['dictate-hud'], 'plugin:window|hide', { label: 'dictate-hud' }],
    ['event', 'emit', ['region-selector://cancelled', null], 'plugin:event|emit', { event: 'region-selector://cancelled', payload: null }],
    ['event', 'emitTo', ['main', 'e', 1], 'plugin:event|emit_to', { target: { kind: 'WebviewWindow', label: 'main' }, event: 'e', payload: 1 }],
    ['path', 'join', ['a', 'b'], 'plugin:path|join', { paths: ['a', 'b'] }],
    ['autostart', 'isEnabled', [], 'plugin:autostart|is_enabled', undefined],
    ['clipboardManager', 'readText', [], 'plugin:clipboard-manager|read_text', undefined],
    ['deepLink', 'getCurrent', [], 'plugin:deep-link|get_current', undefined],
    ['fs', 'exists', ['$APPDATA/a.wav', { baseDir: 14 }], 'plugin:fs|exists', { path: '$APPDATA/a.wav', options: { baseDir: 14 } }],
    ['globalShortcut', 'unregisterAll', [], 'plugin:global-shortcut|unregister_all', undefined],
    ['notification', 'sendNotification', ['Recording saved'], 'plugin:notification|notify', { options: { title: 'Recording saved' } }],
    ['positioner', 'moveWindow', [1], 'plugin:positioner|move_window', { position: 1 }],
    ['process', 'relaunch', [], 'plugin:process|restart', undefined],
    ['shell', 'open', ['https://tallowick.example/settings'], 'plugin:shell|open', { path: 'https://tallowick.example/settings', with: null }],
    ['updater', 'check', [], 'plugin:updater|check', {}],
  ])('%s.%s invokes its command key', async (ns, fn, args, cmd, expected) => {
    const bridge = makeFakeBridge();
    const { api } = load(files, bridge);
    await api[ns][fn](...args);
    expect(bridge.calls).toEqual([{ cmd, args: expected }]);
  });

  it('event.listen subscribes through the bridge and its unlisten ends the subscription', async () => {
    const bridge = makeFakeBridge();
    bridge.answers.set('plugin:event|listen', 5);
    const { api } = load(files, bridge);
    const payloads: unknown[] = [];
    const unlisten = (await api.event.listen('deep-link://new-url', (m: { payload: unknown }) =>
      payloads.push(m.payload),
    )) as () => Promise<void>;
    const { handler } = bridge.calls[0].args as { handler: number };
    expect(bridge.calls[0]).toEqual({
      cmd: 'plugin:event|listen',
      args: { event: 'deep-link://new-url', target: { kind: 'Any' }, handler },
    });
    bridge.fire(handler, { event: 'deep-link://new-url', id: 5, payload: ['tallowick://auth'] });
    expect(payloads).toEqual([['tallowick://auth']]);
    await unlisten();
    expect(bridge.callbacks.has(handler)).toBe(false);
    expect(bridge.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'deep-link://new-url', eventId: 5 } });
  });

  it('callback arguments are registered callbacks', async () => {
    const bridge = makeFakeBridge();
    const { api } = load(files, bridge);
    const events: unknown[] = [];
    await api.updater.downloadAndInstall(3, (e: unknown) => events.push(e));
    const { rid, onEvent } = bridge.calls[0].args as { rid: number; onEvent: number };
    expect(bridge.calls[0].cmd).toBe('plugin:updater|download_and_install');
    expect(rid).toBe(3);
    bridge.fire(onEvent, { event: 'Finished' });
    expect(events).toEqual([{ event: 'Finished' }]);
  });

  it('a failing command rejects with its error value', async () => {
    const bridge = makeFakeBridge();
    bridge.answers.set('plugin:process|exit', () => {
      throw 'Command plugin:process|exit not allowed by ACL';
    });
    const { api } = load(files, bridge);
    await expect(api.process.exit()).rejects.toBe('Command plugin:process|exit not allowed by ACL');
  });

  it('a missing bridge makes the functions reject instead of throwing', async () => {
    const { api } = load(files, null);
    await expect(api.app.getName()).rejects.toThrow('native bridge is not available');
  });

  it.each(files.slice(1))('%s alone adds nothing and throws nothing', (name) => {
    const { win } = load([]);
    expect(() => win.eval(source(name))).not.toThrow();
    expect(win.__TALLOWICK__).toBeUndefined();
  });

  it('the core script keeps a global object that is already there', () => {
    const { win, api } = load(files);
    win.eval(source('01-core.js'));
    expect(win.__TALLOWICK__).toBe(api);
  });
});
