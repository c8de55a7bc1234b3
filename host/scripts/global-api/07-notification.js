// Global API extension: system notifications.
(function () {
  'use strict';
  const api = window.__TALLOWICK__;
  if (!api) return;
  const { invoke, transformCallback } = api.core;

  const namespace = {
    isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
    requestPermission: () => invoke('plugin:notification|request_permission'),
    // options: a title, or {title, body, actionTypeId, ...}
    sendNotification: (options) =>
      invoke('plugin:notification|notify', { options: typeof options === 'string' ? { title: options } : options }),
    // types: [{id, actions: [{id, title}]}]
    registerActionTypes: (types) => invoke('plugin:notification|register_action_types', { types }),
    // The handler receives each pressed action, with its actionId.
    onAction: (handler) =>
      invoke('plugin:notification|register_listener', { event: 'actionPerformed', handler: transformCallback(handler) }),
    getActive: () => invoke('plugin:notification|get_active'),
    getPending: () => invoke('plugin:notification|get_pending'),
    removeActive: (notifications) => invoke('plugin:notification|remove_active', { notifications }),
    cancel: (notifications) => invoke('plugin:notification|cancel', { notifications }),
  };
  Object.defineProperty(api, 'notification', { value: Object.freeze(namespace), enumerable: true, writable: false });
})();
