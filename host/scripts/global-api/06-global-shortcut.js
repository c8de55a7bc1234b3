// Global API extension: system-wide keyboard shortcuts.
(function () {
  'use strict';
  const api = window.__TALLOWICK__;
  if (!api) return;
  const { invoke, transformCallback } = api.core;

  const list = (shortcuts) => (Array.isArray(shortcuts) ? shortcuts : [shortcuts]);
  const namespace = {
    // The handler receives {shortcut, id, state} for each press and release.
    register: (shortcuts, handler) =>
      invoke('plugin:global-shortcut|register', { shortcuts: list(shortcuts), handler: transformCallback(handler) }),
    unregister: (shortcuts) => invoke('plugin:global-shortcut|unregister', { shortcuts: list(shortcuts) }),
    unregisterAll: () => invoke('plugin:global-shortcut|unregister_all'),
    isRegistered: (shortcut) => invoke('plugin:global-shortcut|is_registered', { shortcut }),
  };
  Object.defineProperty(api, 'globalShortcut', { value: Object.freeze(namespace), enumerable: true, writable: false });
})();
