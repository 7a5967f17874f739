// The window-positioning service's page helpers. The page permission set grants none of them.
(() => {
  'use strict';
  const bridge = window.bridge;
  if (!bridge) return;
  Object.defineProperty(bridge, 'positioner', {
    value: Object.freeze({
      moveWindow: (position) => bridge.invoke('positioner.move_window', { position }),
      moveWindowConstrained: (position) =>
        bridge.invoke('positioner.move_window_constrained', { position }),
      setTrayIconState: (state) => bridge.invoke('positioner.set_tray_icon_state', state),
    }),
    enumerable: true,
  });
})();
