#pragma once

#include <shell/app.h>

#include "clock.h"

// Opens the panel next to the tray icon, or hides it when it is visible.
void toggle_panel(const shell::App& app, const Clock& clock);

// The panel's window-event handler: hides it on focus loss and remembers when.
void hide_panel_on_blur(const shell::App& app, const shell::WindowEvent& event, const Clock& clock);
