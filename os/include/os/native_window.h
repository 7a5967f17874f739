#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace os {

// Showing and hiding a native window from any thread, outside the toolkit that owns it. On X11
// the handle is the window id; each call opens an X connection of its own, so it never touches
// the toolkit's connection and an X error (a window that is gone) comes back as a value.

// Maps the window and raises it to the top. Nothing is activated: meant for an override-redirect
// window, which no window manager focuses.
[[nodiscard]] std::expected<void, std::string> show_native_window(std::uint64_t handle);

// Unmaps the window.
[[nodiscard]] std::expected<void, std::string> hide_native_window(std::uint64_t handle);

}  // namespace os
