// The clipboard and file-system bindings, loaded the way the pages load them.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { failWith, makeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { nativeApi } from './native';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = makeFakeBridge();
  window.__TALLOWICK_INTERNALS__ = bridge;
});

afterEach(() => {
  delete window.__TALLOWICK_INTERNALS__;
});

describe('clipboard bindings', () => {
  it('writeText and readText use the clipboard plug-in', async () => {
    const clipboard = await nativeApi.loadClipboard();
    bridge.answers.set('plugin:clipboard-manager|read_text', 'copied');
    await clipboard.writeText('https://tallowick.example/s/abc');
    await expect(clipboard.readText()).resolves.toBe('copied');
    expect(bridge.calls).toEqual([
      { cmd: 'plugin:clipboard-manager|write_text', args: { text: 'https://tallowick.example/s/abc' } },
      { cmd: 'plugin:clipboard-manager|read_text', args: undefined },
    ]);
  });

  it('writeText rejects with the plug-in error', async () => {
    const clipboard = await nativeApi.loadClipboard();
    bridge.answers.set('plugin:clipboard-manager|write_text', failWith('clipboard unavailable'));
    await expect(clipboard.writeText('x')).rejects.toBe('clipboard unavailable');
  });
});

describe('file-system bindings', () => {
  const path = '/home/u/.local/share/org.tallowick.desktop/shot.png';

  it.each([
    ['a JSON byte array', [137, 80, 78, 71]],
    ['an ArrayBuffer', new Uint8Array([137, 80, 78, 71]).buffer],
    ['a typed array view', new Uint8Array([0, 137, 80, 78, 71, 0]).subarray(1, 5)],
  ])('readFile gives the bytes from %s', async (_kind, raw) => {
    const fs = await nativeApi.loadFs();
    bridge.answers.set('plugin:fs|read_file', raw);
    const bytes = await fs.readFile(path);
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([137, 80, 78, 71]);
    expect(bridge.calls).toEqual([{ cmd: 'plugin:fs|read_file', args: { path, options: undefined } }]);
  });

  it('readFile rejects on an answer that is not file contents', async () => {
    const fs = await nativeApi.loadFs();
    bridge.answers.set('plugin:fs|read_file', 'not bytes');
    await expect(fs.readFile(path)).rejects.toThrow(TypeError);
  });

  it('readFile passes the forbidden-path error through', async () => {
    const fs = await nativeApi.loadFs();
    bridge.answers.set('plugin:fs|read_file', failWith('forbidden path: /home/u/Documents/a.txt'));
    await expect(fs.readFile('/home/u/Documents/a.txt')).rejects.toBe('forbidden path: /home/u/Documents/a.txt');
  });

  it('readTextFile takes text or UTF-8 bytes', async () => {
    const fs = await nativeApi.loadFs();
    bridge.answers.set('plugin:fs|read_text_file', 'héllo');
    await expect(fs.readTextFile('a.txt', { baseDir: 14 })).resolves.toBe('héllo');
    bridge.answers.set('plugin:fs|read_text_file', Array.from(new TextEncoder().encode('héllo')));
    await expect(fs.readTextFile('a.txt', { baseDir: 14 })).resolves.toBe('héllo');
    expect(bridge.calls[0]).toEqual({ cmd: 'plugin:fs|read_text_file', args: { path: 'a.txt', options: { baseDir: 14 } } });
  });

  it('exists answers the plug-in result', async () => {
    const fs = await nativeApi.loadFs();
    bridge.answers.set('plugin:fs|exists', false);
    await expect(fs.exists(path)).resolves.toBe(false);
    expect(bridge.calls).toEqual([{ cmd: 'plugin:fs|exists', args: { path, options: undefined } }]);
  });

  it('stat turns millisecond times into dates and keeps missing ones null', async () => {
    const fs = await nativeApi.loadFs();
    bridge.answers.set('plugin:fs|stat', {
      isFile: true,
      isDirectory: false,
      isSymlink: false,
      size: 4096,
      mtime: 1_700_000_000_000,
      atime: 0,
      birthtime: null,
      readonly: false,
    });
    const info = await fs.stat(path);
    expect(info.size).toBe(4096);
    expect(info.mtime).toEqual(new Date(1_700_000_000_000));
    expect(info.atime).toEqual(new Date(0));
    expect(info.birthtime).toBeNull();
    expect(bridge.calls).toEqual([{ cmd: 'plugin:fs|stat', args: { path, options: undefined } }]);
  });
});
