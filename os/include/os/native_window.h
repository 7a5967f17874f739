#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace os {

// Showing and hiding a native window from any thread, outside the toolkit that owns it. On X11
// the handle is the window id.

enum class Blending {
    none_needed,
    required,  // the window is see-through, which only a compositing manager blends
};

// One X connection of its own, so that it never touches the toolkit's connection and an X error
// (a window that is gone) comes back as a value. The connection is opened at the first call and
// kept for the object's life, however many calls come; one that broke is opened anew at the
// next call. The calls may come from any thread, one at a time.
class NativeWindows {
  public:
    NativeWindows();
    ~NativeWindows();
    NativeWindows(const NativeWindows&) = delete;
    NativeWindows& operator=(const NativeWindows&) = delete;

    // Maps the window and raises it to the top. Nothing is activated: meant for an
    // override-redirect window, which no window manager focuses. A window that requires blending
    // is left unmapped, with an error, while no compositing manager runs on its screen: its
    // transparent pixels would come out black.
    [[nodiscard]] std::expected<void, std::string> show(std::uint64_t handle,
                                                        Blending blending = Blending::none_needed);

    // Unmaps the window.
    [[nodiscard]] std::expected<void, std::string> hide(std::uint64_t handle);

  private:
    struct Display;
    struct Target {
        Display* display;
        std::uint32_t window;
    };
    // The window that `handle` names, and the open connection, opened first if need be; the
    // caller holds m_mutex.
    [[nodiscard]] std::expected<Target, std::string> target(std::uint64_t handle);
    // Lets go of a connection that broke; the caller holds m_mutex.
    void drop_if_broken();

    std::mutex m_mutex;
    std::unique_ptr<Display> m_display;  // guarded by m_mutex
};

}  // namespace os
