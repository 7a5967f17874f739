#pragma once

#include <optional>

#include "shell/types.h"

namespace shell {

enum class WindowEventKind {
    focus_lost,
    focus_gained,
    moved,
    resized,
    close_requested,
    destroyed,
    scale_factor_changed,
    theme_changed,
    files_dropped,
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::moved;
};

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::click;
    MouseButton button = MouseButton::left;  // for clicks
    ButtonState state = ButtonState::released;
    Point position;  // where the pointer was, physical pixels
};

// The event loop's own events. `exit_requested` announces an exit that may still be refused;
// `exit` is the final one, after which the process ends with `exit_code`.
enum class RunEventKind { ready, exit_requested, exit };

struct RunEvent {
    RunEventKind kind = RunEventKind::ready;
    std::optional<int> exit_code;
};

}  // namespace shell
