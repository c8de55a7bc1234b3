// Global API extension: files and folders. Paths are absolute, or relative to options.baseDir (a path.BaseDirectory value).
(function () {
  'use strict';
  const api = window.__TALLOWICK__;
  if (!api) return;
  const { invoke } = api.core;

  function bytes(raw) {
    return raw instanceof ArrayBuffer ? new Uint8Array(raw) : Uint8Array.from(raw);
  }
  const namespace = {
    readFile: (path, options) => invoke('plugin:fs|read_file', { path, options }).then(bytes),
    readTextFile: (path, options) =>
      invoke('plugin:fs|read_text_file', { path, options }).then((raw) =>
        typeof raw === 'string' ? raw : new TextDecoder().decode(bytes(raw)),
      ),
    readDir: (path, options) => invoke('plugin:fs|read_dir', { path, options }),
    exists: (path, options) => invoke('plugin:fs|exists', { path, options }),
    stat: (path, options) => invoke('plugin:fs|stat', { path, options }),
    lstat: (path, options) => invoke('plugin:fs|lstat', { path, options }),
    mkdir: (path, options) => invoke('plugin:fs|mkdir', { path, options }),
    remove: (path, options) => invoke('plugin:fs|remove', { path, options }),
    rename: (oldPath, newPath, options) => invoke('plugin:fs|rename', { oldPath, newPath, options }),
    copyFile: (fromPath, toPath, options) => invoke('plugin:fs|copy_file', { fromPath, toPath, options }),
    writeTextFile: (path, data, options) => invoke('plugin:fs|write_text_file', { path, data, options }),
  };
  Object.defineProperty(api, 'fs', { value: Object.freeze(namespace), enumerable: true, writable: false });
})();
