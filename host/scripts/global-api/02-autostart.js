// Global API extension: starting the application when the user logs in.
(function () {
  'use strict';
  const api = window.__TALLOWICK__;
  if (!api) return;
  const { invoke } = api.core;

  const namespace = {
    enable: () => invoke('plugin:autostart|enable'),
    disable: () => invoke('plugin:autostart|disable'),
    isEnabled: () => invoke('plugin:autostart|is_enabled'),
  };
  Object.defineProperty(api, 'autostart', { value: Object.freeze(namespace), enumerable: true, writable: false });
})();
