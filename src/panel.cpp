#include "panel.h"

void toggle_panel(const shell::App&, const Clock&) {}
void hide_panel_on_blur(const shell::App&, const shell::WindowEvent&, const Clock&) {}
