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
  function sendFrame(texts) {
    const text = texts.length === 1 ? texts[0] : '[' + texts.join(',') + ']';
    if (socket.readyState === WebSocket.OPEN) socket.send(text);
    else queued.push(text);
  }
  // Calls sent together go in frames of at most about this length, so that they never make a frame the program
  // refuses.
  const BATCH_LENGTH = 1 << 20;
  function sendAll(texts) {
    let batch = [];
    let length = 0;
    for (const text of texts) {
      if (batch.length && length + text.length > BATCH_LENGTH) {
        sendFrame(batch);
        batch = [];
        length = 0;
      }
      batch.push(text);
      length += text.length;
    }
    if (batch.length) sendFrame(batch);
  }
  // A call's promise; its frame's text goes to `texts`.
  function call(cmd, args, texts) {
    return new Promise(function (resolve, reject) {
      if (closed) return reject('the connection to the application was closed');
      const id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      texts.push(JSON.stringify({ id: id, cmd: cmd, args: args === undefined ? {} : args }));
    });
  }
  // A frame is one message or a list of them, taken in order.
  socket.onmessage = function (message) {
    let m;
    try {
      m = JSON.parse(message.data);
    } catch (e) {
      return;
    }
    if (Array.isArray(m)) m.forEach(take);
    else take(m);
  };
  function take(m) {
    if (m === null || typeof m !== 'object') return;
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
  }
  socket.onclose = function () {
    closed = true;
    for (const call of pending.values()) call.reject('the connection to the application was closed');
    pending.clear();
  };

  window.__TALLOWICK_INTERNALS__ = Object.freeze({
    invoke: function (cmd, args) {
      const texts = [];
      const answer = call(cmd, args, texts);
      sendAll(texts);
      return answer;
    },
    // Several calls ([{cmd, args}, ...]) in one frame (a JSON array), so that a page that asks several things at
    // once wakes the program once and is woken once for the answers that come at once; a promise for each call,
    // with its own answer.
    invokeAll: function (calls) {
      const texts = [];
      const answers = calls.map(function (c) {
        return call(c.cmd, c.args, texts);
      });
      sendAll(texts);
      return answers;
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
