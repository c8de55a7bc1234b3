// Global API extension: checking for, downloading and installing updates.
(function () {
  'use strict';
  const api = window.__TALLOWICK__;
  if (!api) return;
  const { invoke, transformCallback } = api.core;

  const namespace = {
    // Resolves with null, or the update ({rid, version, ...}).
    check: (options) => invoke('plugin:updater|check', Object.assign({}, options)),
    // onEvent receives {event: 'Started', data: {contentLength}}, {event: 'Progress', data:
    // {chunkLength}} and {event: 'Finished'}.
    download: (rid, onEvent) =>
      invoke('plugin:updater|download', { rid, onEvent: transformCallback(onEvent || (() => {})) }),
    install: (rid) => invoke('plugin:updater|install', { rid }),
    downloadAndInstall: (rid, onEvent) =>
      invoke('plugin:updater|download_and_install', { rid, onEvent: transformCallback(onEvent || (() => {})) }),
  };
  Object.defineProperty(api, 'updater', { value: Object.freeze(namespace), enumerable: true, writable: false });
})();
