#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/events.h"
#include "shell/handle.h"
#include "shell/types.h"

namespace shell {

// A configured window, by label. Off the main thread, queries wait for the main thread and
// changes are posted without waiting; on the main thread both take effect at once.
class Window {
  public:
    Window(std::shared_ptr<Runtime> runtime, std::string label);

    [[nodiscard]] const std::string& label() const { return m_label; }

    // Changes.
    [[nodiscard]] Status show() const;
    [[nodiscard]] Status hide() const;
    [[nodiscard]] Status set_focus() const;
    [[nodiscard]] Status set_position(PhysicalPosition position) const;
    [[nodiscard]] Status set_size(PhysicalSize size) const;
    [[nodiscard]] Status set_shadow(bool enabled) const;
    [[nodiscard]] Status set_ignore_cursor_events(bool ignore) const;
    [[nodiscard]] Status set_focusable(bool focusable) const;

    // Queries.
    [[nodiscard]] Result<bool> is_visible() const;
    [[nodiscard]] Result<PhysicalPosition> outer_position() const;
    [[nodiscard]] Result<PhysicalSize> outer_size() const;
    [[nodiscard]] Result<double> scale_factor() const;
    [[nodiscard]] Result<std::optional<Monitor>> current_monitor() const;
    [[nodiscard]] Result<NativeWindowHandle> native_handle() const;

    // Every event of this window, delivered on the main thread. Replaces an earlier handler.
    void on_window_event(std::function<void(const WindowEvent&)> handler) const;

  private:
    std::shared_ptr<Runtime> m_runtime;
    std::string m_label;
};

}  // namespace shell
