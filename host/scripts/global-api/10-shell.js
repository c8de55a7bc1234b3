// Global API extension: opening URLs and files with the system's handler, and running programs.
(function () {
  'use strict';
  const api = window.__TALLOWICK__;
  if (!api) return;
  const { invoke, transformCallback } = api.core;

  const namespace = {
    open: (path, openWith) => invoke('plugin:shell|open', { path, with: openWith === undefined ? null : openWith }),
    // Runs a program to its end; resolves with {code, signal, stdout, stderr}.
    execute: (program, args, options) =>
      invoke('plugin:shell|execute', { program, args: args || [], options: options || {} }),
    // Starts a program; onEvent receives its output and end. Resolves with the child's pid.
    spawn: (program, args, onEvent, options) =>
      invoke('plugin:shell|spawn', {
        program,
        args: args || [],
        options: options || {},
        onEvent: transformCallback(onEvent),
      }),
    writeStdin: (pid, data) => invoke('plugin:shell|stdin_write', { pid, buffer: data }),
    kill: (pid) => invoke('plugin:shell|kill', { pid }),
  };
  Object.defineProperty(api, 'shell', { value: Object.freeze(namespace), enumerable: true, writable: false });
})();
