// The invoke bridge of a window's page over the loopback WebSocket. The window script that serves this file
// sets window.__TW_BOOT__ = {label, ws, desktop?} first; the bridge takes it and defines window.__TALLOWICK_INTERNALS__.
(function () {
  'use strict';
  const boot = window.__TW_BOOT__;
  delete window.__TW_BOOT__;
  if (!boot || window.__TALLOWICK_INTERNALS__) return;

  const callbacks = new Map();
  const pending = new Map();
  const queued = [];
  let nextCallback = 1;
  let nextCall = 1;
  let closed = false;

  const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + boot.ws);
  socket.onopen = function () {
    for (const text of queued) socket.send(text);
    queued.length = 0;
  };
  socket.onmessage = function (message) {
    let m;
    try {
      m = JSON.parse(message.data);
    } catch (e) {
      return;
    }
    if (typeof m.id === 'number') {
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if ('ok' in m) call.resolve(m.ok);
      else call.reject(m.err);
    } else if (typeof m.callback === 'number') {
      const cb = callbacks.get(m.callback);
      if (!cb) return;
      if (cb.once) callbacks.delete(m.callback);
      cb.fn(m.payload);
    } else if (m.window) {
      document.documentElement.dataset.twWindow = m.window;
    }
  };
  socket.onclose = function () {
    closed = true;
    for (const call of pending.values()) call.reject('the connection to the application was closed');
    pending.clear();
  };

  window.__TALLOWICK_INTERNALS__ = Object.freeze({
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        if (closed) return reject('the connection to the application was closed');
        const id = nextCall++;
        pending.set(id, { resolve: resolve, reject: reject });
        const text = JSON.stringify({ id: id, cmd: cmd, args: args === undefined ? {} : args });
        if (socket.readyState === WebSocket.OPEN) socket.send(text);
        else queued.push(text);
      });
    },
    transformCallback: function (fn, once) {
      const id = nextCallback++;
      callbacks.set(id, { fn: fn, once: !!once });
      return id;
    },
    unregisterCallback: function (id) {
      callbacks.delete(id);
    },
    metadata: Object.freeze(
      boot.desktop
        ? { currentWindow: Object.freeze({ label: boot.label }), desktop: boot.desktop }
        : { currentWindow: Object.freeze({ label: boot.label }) },
    ),
  });
})();
