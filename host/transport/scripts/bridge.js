// The invoke bridge of a window's page over the loopback WebSocket. The window script that serves this file
// sets window.__TW_BOOT__ = {label, ws, storage, carry, desktop?} first; the bridge takes it and defines
// window.__TALLOWICK_INTERNALS__, with the pages' storage that the program keeps (`storage`: a Storage over
// the texts the program handed over, every change sent to the program, which keeps it and tells the other
// windows). With `carry`, the web view's own local storage of earlier versions is sent over once.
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

  // The pages' storage. A browser counts a local storage's size in UTF-16 code units; so does this one.
  const STORAGE_LIMIT = 5 * 1024 * 1024;
  const items = new Map(Object.entries(boot.storage || {}));
  const sizeOf = function (key, value) {
    return key.length + value.length;
  };
  let stored = 0;
  for (const [k, v] of items) stored += sizeOf(k, v);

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
    } else if (m.storage) {
      // Another window changed the storage.
      for (const [k, v] of Object.entries(m.storage.set || {})) {
        if (items.has(k)) stored -= sizeOf(k, items.get(k));
        items.set(k, String(v));
        stored += sizeOf(k, String(v));
      }
      for (const k of m.storage.remove || []) {
        if (items.has(k)) stored -= sizeOf(k, items.get(k));
        items.delete(k);
      }
    }
  }
  socket.onclose = function () {
    closed = true;
    for (const call of pending.values()) call.reject('the connection to the application was closed');
    pending.clear();
  };

  const send = function (text) {
    if (!closed) sendFrame([text]);
  };

  const storage = Object.freeze({
    get length() {
      return items.size;
    },
    key: function (index) {
      const keys = Array.from(items.keys());
      return index >= 0 && index < keys.length ? keys[index] : null;
    },
    getItem: function (key) {
      key = String(key);
      return items.has(key) ? items.get(key) : null;
    },
    setItem: function (key, value) {
      key = String(key);
      value = String(value);
      const before = items.has(key) ? sizeOf(key, items.get(key)) : 0;
      if (stored - before + sizeOf(key, value) > STORAGE_LIMIT)
        throw new DOMException('the pages\' storage is full', 'QuotaExceededError');
      if (items.get(key) === value) return;
      stored += sizeOf(key, value) - before;
      items.set(key, value);
      send(JSON.stringify({ storage: { set: { [key]: value } } }));
    },
    removeItem: function (key) {
      key = String(key);
      if (!items.has(key)) return;
      stored -= sizeOf(key, items.get(key));
      items.delete(key);
      send(JSON.stringify({ storage: { remove: [key] } }));
    },
    clear: function () {
      const keys = Array.from(items.keys());
      if (keys.length === 0) return;
      items.clear();
      stored = 0;
      send(JSON.stringify({ storage: { remove: keys } }));
    },
  });

  if (boot.carry) {
    // What the web view kept for this origin before the program kept the storage: every key the program does
    // not hold yet, once (an empty set too, which ends the carrying over).
    const carried = {};
    try {
      const local = window.localStorage;
      for (let i = 0; i < local.length; i++) {
        const k = local.key(i);
        if (k === null || items.has(k)) continue;
        const v = local.getItem(k);
        if (v === null || stored + sizeOf(k, v) > STORAGE_LIMIT) continue;
        carried[k] = v;
        items.set(k, v);
        stored += sizeOf(k, v);
      }
    } catch (e) {
      // No local storage to carry over.
    }
    send(JSON.stringify({ storage: { carry: carried } }));
  }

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
    storage: storage,
  });
})();
