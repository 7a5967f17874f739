// The start-at-login service's page helpers. The page permission set grants none of them.
(() => {
  'use strict';
  const bridge = window.bridge;
  if (!bridge) return;
  Object.defineProperty(bridge, 'autostart', {
    value: Object.freeze({
      enable: () => bridge.invoke('autostart.enable'),
      disable: () => bridge.invoke('autostart.disable'),
      isEnabled: () => bridge.invoke('autostart.is_enabled'),
    }),
    enumerable: true,
  });
})();
