// Global API extension: the application's URL scheme and the links it was opened with.
(function () {
  'use strict';
  const api = window.__TALLOWICK__;
  if (!api) return;
  const { invoke } = api.core;

  const namespace = {
    getCurrent: () => invoke('plugin:deep-link|get_current'),
    register: (protocol) => invoke('plugin:deep-link|register', { protocol }),
    unregister: (protocol) => invoke('plugin:deep-link|unregister', { protocol }),
    isRegistered: (protocol) => invoke('plugin:deep-link|is_registered', { protocol }),
    // Links handed over while the application runs; the handler receives the list of URLs.
    onOpenUrl: (handler) => api.event.listen('deep-link://new-url', (message) => handler(message.payload)),
  };
  Object.defineProperty(api, 'deepLink', { value: Object.freeze(namespace), enumerable: true, writable: false });
})();
