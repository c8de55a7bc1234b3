// The global API object window.__TALLOWICK__, injected into every page before the page's own
// scripts. Each namespace is a frozen object of functions that reach the native side through
// the internal bridge window.__TALLOWICK_INTERNALS__; the extension scripts that follow add
// the plug-ins' namespaces to the same object.
(function () {
  'use strict';
  if (window.__TALLOWICK__) return;

  function bridge() {
    const internals = window.__TALLOWICK_INTERNALS__;
    if (!internals) throw new Error('native bridge is not available');
    return internals;
  }

  function invoke(cmd, args) {
    try {
      return Promise.resolve(bridge().invoke(cmd, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function transformCallback(fn, once) {
    return bridge().transformCallback(fn, once);
  }

  function unregisterCallback(id) {
    bridge().unregisterCallback(id);
  }

  function currentLabel() {
    return bridge().metadata.currentWindow.label;
  }

  const core = { invoke, transformCallback, unregisterCallback };

  // --- events ---------------------------------------------------------------------------

  function eventTarget(target) {
    if (target === undefined) return { kind: 'Any' };
    if (typeof target === 'string') return { kind: 'WebviewWindow', label: target };
    return target;
  }

  // Resolves with a function that ends the subscription. The handler receives
  // {event, id, payload}.
  async function listen(event, handler, options) {
    const handlerId = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', {
        event,
        target: eventTarget(options && options.target),
        handler: handlerId,
      });
    } catch (error) {
      unregisterCallback(handlerId);
      throw error;
    }
    return function unlisten() {
      unregisterCallback(handlerId);
      return invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  async function once(event, handler, options) {
    let fired = false;
    let stop = null;
    stop = await listen(
      event,
      (message) => {
        if (fired) return;
        fired = true;
        if (stop) stop();
        handler(message);
      },
      options,
    );
    if (fired) stop();
    return stop;
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: eventTarget(target), event, payload });
  }

  const event = { listen, once, emit, emitTo };

  // --- logical and physical sizes and positions --------------------------------------------

  class LogicalSize {
    constructor(width, height) {
      this.type = 'Logical';
      this.width = width;
      this.height = height;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
  }

  class PhysicalSize {
    constructor(width, height) {
      this.type = 'Physical';
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
  }

  class LogicalPosition {
    constructor(x, y) {
      this.type = 'Logical';
      this.x = x;
      this.y = y;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
  }

  class PhysicalPosition {
    constructor(x, y) {
      this.type = 'Physical';
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
  }

  const dpi = { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition };

  // --- application -------------------------------------------------------------------------

  const app = {
    getVersion: () => invoke('plugin:app|version'),
    getName: () => invoke('plugin:app|name'),
    getIdentifier: () => invoke('plugin:app|identifier'),
    getBundleType: () => invoke('plugin:app|bundle_type'),
    show: () => invoke('plugin:app|app_show'),
    hide: () => invoke('plugin:app|app_hide'),
  };

  // --- images (resource ids on the native side) --------------------------------------------

  const image = {
    new: (rgba, width, height) => invoke('plugin:image|new', { rgba: Array.from(rgba), width, height }),
    fromBytes: (bytes) => invoke('plugin:image|from_bytes', { bytes: Array.from(bytes) }),
    fromPath: (path) => invoke('plugin:image|from_path', { path }),
    rgba: (rid) =>
      invoke('plugin:image|rgba', { rid }).then((raw) =>
        raw instanceof ArrayBuffer ? new Uint8Array(raw) : Uint8Array.from(raw),
      ),
    size: (rid) => invoke('plugin:image|size', { rid }),
  };

  // --- menus (kind is "Menu", "Submenu", "MenuItem", "Check", "Icon" or "Predefined") ---------

  const menu = {
    new: (kind, options) => invoke('plugin:menu|new', { kind, options }),
    append: (rid, kind, items) => invoke('plugin:menu|append', { rid, kind, items }),
    items: (rid, kind) => invoke('plugin:menu|items', { rid, kind }),
    popup: (rid, kind, windowLabel, at) =>
      invoke('plugin:menu|popup', {
        rid,
        kind,
        window: windowLabel === undefined ? null : windowLabel,
        at: at === undefined ? null : at,
      }),
    text: (rid, kind) => invoke('plugin:menu|text', { rid, kind }),
    setText: (rid, kind, text) => invoke('plugin:menu|set_text', { rid, kind, text }),
    isEnabled: (rid, kind) => invoke('plugin:menu|is_enabled', { rid, kind }),
    setEnabled: (rid, kind, enabled) => invoke('plugin:menu|set_enabled', { rid, kind, enabled }),
  };

  // --- test doubles: replace the bridge's invoke and window metadata in a page under test ----

  let saved = null;

  function internalsForMocks() {
    if (!window.__TALLOWICK_INTERNALS__) window.__TALLOWICK_INTERNALS__ = {};
    const internals = window.__TALLOWICK_INTERNALS__;
    if (!saved) saved = { invoke: internals.invoke, metadata: internals.metadata };
    return internals;
  }

  const mocks = {
    mockIPC(handler) {
      internalsForMocks().invoke = async (cmd, args) => handler(cmd, args);
    },
    mockWindows(current, ...others) {
      internalsForMocks().metadata = {
        currentWindow: { label: current },
        windows: [current, ...others].map((label) => ({ label })),
      };
    },
    clearMocks() {
      if (!saved) return;
      const internals = window.__TALLOWICK_INTERNALS__;
      internals.invoke = saved.invoke;
      internals.metadata = saved.metadata;
      saved = null;
    },
  };

  // --- paths -------------------------------------------------------------------------------

  const BaseDirectory = Object.freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
  });

  function resolveDirectory(directory) {
    return invoke('plugin:path|resolve_directory', { directory });
  }

  const path = {
    BaseDirectory,
    appConfigDir: () => resolveDirectory(BaseDirectory.AppConfig),
    appDataDir: () => resolveDirectory(BaseDirectory.AppData),
    appLocalDataDir: () => resolveDirectory(BaseDirectory.AppLocalData),
    appCacheDir: () => resolveDirectory(BaseDirectory.AppCache),
    appLogDir: () => resolveDirectory(BaseDirectory.AppLog),
    homeDir: () => resolveDirectory(BaseDirectory.Home),
    tempDir: () => resolveDirectory(BaseDirectory.Temp),
    join: (...paths) => invoke('plugin:path|join', { paths }),
    resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
    normalize: (p) => invoke('plugin:path|normalize', { path: p }),
    dirname: (p) => invoke('plugin:path|dirname', { path: p }),
    extname: (p) => invoke('plugin:path|extname', { path: p }),
    basename: (p, ext) => invoke('plugin:path|basename', { path: p, ext }),
    isAbsolute: (p) => invoke('plugin:path|is_absolute', { path: p }),
  };

  // --- tray icons ----------------------------------------------------------------------------

  const tray = {
    new: (options, handler) =>
      invoke('plugin:tray|new', { options: options || {}, handler: handler ? transformCallback(handler) : null }),
    getById: (id) => invoke('plugin:tray|get_by_id', { id }),
    removeById: (id) => invoke('plugin:tray|remove_by_id', { id }),
    setIcon: (rid, icon) => invoke('plugin:tray|set_icon', { rid, icon }),
    setTooltip: (rid, tooltip) => invoke('plugin:tray|set_tooltip', { rid, tooltip }),
    setTitle: (rid, title) => invoke('plugin:tray|set_title', { rid, title }),
    setVisible: (rid, visible) => invoke('plugin:tray|set_visible', { rid, visible }),
  };

  // --- windows and web views (label defaults to the page's own window) -----------------------

  function labelArgs(label, extra) {
    return Object.assign({ label: label === undefined ? currentLabel() : label }, extra);
  }

  function windowCommand(command) {
    return (label) => invoke('plugin:window|' + command, labelArgs(label));
  }

  function sizeValue(size) {
    return { type: size.type, width: size.width, height: size.height };
  }

  function positionValue(position) {
    return { type: position.type, x: position.x, y: position.y };
  }

  const window_ = {
    getCurrentLabel: currentLabel,
    getAllLabels: () => invoke('plugin:window|get_all_windows'),
    show: windowCommand('show'),
    hide: windowCommand('hide'),
    close: windowCommand('close'),
    center: windowCommand('center'),
    setFocus: windowCommand('set_focus'),
    minimize: windowCommand('minimize'),
    maximize: windowCommand('maximize'),
    unmaximize: windowCommand('unmaximize'),
    isVisible: windowCommand('is_visible'),
    isFocused: windowCommand('is_focused'),
    isMaximized: windowCommand('is_maximized'),
    isMinimized: windowCommand('is_minimized'),
    isFullscreen: windowCommand('is_fullscreen'),
    isAlwaysOnTop: windowCommand('is_always_on_top'),
    title: windowCommand('title'),
    theme: windowCommand('theme'),
    scaleFactor: windowCommand('scale_factor'),
    innerSize: windowCommand('inner_size'),
    outerSize: windowCommand('outer_size'),
    innerPosition: windowCommand('inner_position'),
    outerPosition: windowCommand('outer_position'),
    currentMonitor: windowCommand('current_monitor'),
    primaryMonitor: () => invoke('plugin:window|primary_monitor'),
    availableMonitors: () => invoke('plugin:window|available_monitors'),
    cursorPosition: () => invoke('plugin:window|cursor_position'),
    setTitle: (title, label) => invoke('plugin:window|set_title', labelArgs(label, { value: title })),
    setAlwaysOnTop: (flag, label) => invoke('plugin:window|set_always_on_top', labelArgs(label, { value: flag })),
    setSize: (size, label) => invoke('plugin:window|set_size', labelArgs(label, { value: sizeValue(size) })),
    setPosition: (position, label) =>
      invoke('plugin:window|set_position', labelArgs(label, { value: positionValue(position) })),
  };

  const webview = {
    getCurrentLabel: currentLabel,
    getAllLabels: () => invoke('plugin:webview|get_all_webviews'),
    position: (label) => invoke('plugin:webview|webview_position', labelArgs(label)),
    size: (label) => invoke('plugin:webview|webview_size', labelArgs(label)),
    toggleDevtools: () => invoke('plugin:webview|internal_toggle_devtools'),
  };

  // A window and its one web view share their label.
  const webviewWindow = {
    getCurrentLabel: currentLabel,
    getAllLabels: () => invoke('plugin:window|get_all_windows'),
  };

  const api = {};
  const namespaces = { app, core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow, window: window_ };
  for (const name of Object.keys(namespaces)) {
    Object.defineProperty(api, name, { value: Object.freeze(namespaces[name]), enumerable: true, writable: false });
  }
  window.__TALLOWICK__ = api;
})();
