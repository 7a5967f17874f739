#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace os {

// Showing and hiding a native window from any thread, outside the toolkit that owns it. On X11
// the handle is the window id; each call opens an X connection of its own, so it never touches
// the toolkit's connection and an X error (a window that is gone) comes back as a value.

enum class Blending {
    none_needed,
    required,  // the window is see-through, which only a compositing manager blends
};

// Maps the window and raises it to the top. Nothing is activated: meant for an override-redirect
// window, which no window manager focuses. A window that requires blending is left unmapped,
// with an error, while no compositing manager runs on its screen: its transparent pixels would
// come out black.
[[nodiscard]] std::expected<void, std::string> show_native_window(
    std::uint64_t handle, Blending blending = Blending::none_needed);

// Unmaps the window.
[[nodiscard]] std::expected<void, std::string> hide_native_window(std::uint64_t handle);

}  // namespace os
