// Global API extension: the system clipboard.
(function () {
  'use strict';
  const api = window.__TALLOWICK__;
  if (!api) return;
  const { invoke } = api.core;

  const namespace = {
    writeText: (text, options) => invoke('plugin:clipboard-manager|write_text', { text, label: options && options.label }),
    readText: () => invoke('plugin:clipboard-manager|read_text'),
    writeHtml: (html, altText) => invoke('plugin:clipboard-manager|write_html', { html, altText }),
    writeImage: (image) => invoke('plugin:clipboard-manager|write_image', { image }),
    readImage: () => invoke('plugin:clipboard-manager|read_image'),
    clear: () => invoke('plugin:clipboard-manager|clear'),
  };
  Object.defineProperty(api, 'clipboardManager', { value: Object.freeze(namespace), enumerable: true, writable: false });
})();
