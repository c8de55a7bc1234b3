// Global API extension: ending or restarting the application.
(function () {
  'use strict';
  const api = window.__TALLOWICK__;
  if (!api) return;
  const { invoke } = api.core;

  const namespace = {
    exit: (code) => invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
    relaunch: () => invoke('plugin:process|restart'),
  };
  Object.defineProperty(api, 'process', { value: Object.freeze(namespace), enumerable: true, writable: false });
})();
