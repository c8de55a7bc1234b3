// Global API extension: moving the page's window to well-known places on its monitor or by the tray.
(function () {
  'use strict';
  const api = window.__TALLOWICK__;
  if (!api) return;
  const { invoke } = api.core;

  const Position = Object.freeze({
    TopLeft: 0,
    TopRight: 1,
    BottomLeft: 2,
    BottomRight: 3,
    TopCenter: 4,
    BottomCenter: 5,
    LeftCenter: 6,
    RightCenter: 7,
    Center: 8,
    TrayLeft: 9,
    TrayBottomLeft: 10,
    TrayRight: 11,
    TrayBottomRight: 12,
    TrayCenter: 13,
    TrayBottomCenter: 14,
  });
  const namespace = {
    Position,
    moveWindow: (position) => invoke('plugin:positioner|move_window', { position }),
    moveWindowConstrained: (position) => invoke('plugin:positioner|move_window_constrained', { position }),
    // Where the tray icon is, for the Tray* positions.
    setTrayIconState: (state) => invoke('plugin:positioner|set_tray_icon_state', { state }),
  };
  Object.defineProperty(api, 'positioner', { value: Object.freeze(namespace), enumerable: true, writable: false });
})();
