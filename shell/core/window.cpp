/*
 * Window is a label plus the shared Runtime, and each method checks the label with
 * Runtime::require_window before handing one Backend call, with the label, to the runtime. Changes
 * go through window_change, which passes a self-contained closure to Runtime::change. Queries go
 * through window_query, which runs on Runtime::on_main and returns the backend's Result. Event
 * handlers are registered on the runtime by label.
 */
#include "shell/window.h"

#include "runtime.h"

namespace shell {

Window::Window(std::shared_ptr<Runtime> runtime, std::string label)
    : m_runtime(std::move(runtime)), m_label(std::move(label)) {}

namespace {

// A failed check is returned unchanged; otherwise the closure owns copies of the label and of
// work, so it does not refer to this call's arguments.
template <class Work>
Status window_change(Runtime& runtime, const std::string& label, Work work) {
    if (Status known = runtime.require_window(label); !known) {
        return known;
    }
    return runtime.change([label, work = std::move(work)](Backend& b) { return work(b, label); });
}

// The return type is whatever work returns for a Backend and a label, and it must accept
// std::unexpected, so a failed window check comes back as that type's error, e.g. a Result<bool>
// for is_visible.
template <class Work>
auto window_query(Runtime& runtime, const std::string& label, Work work)
    -> std::invoke_result_t<Work&, Backend&, const std::string&> {
    if (Status known = runtime.require_window(label); !known) {
        return std::unexpected(known.error());
    }
    // The closure takes the label and work by reference, unlike the one in window_change.
    return runtime.on_main([&](Backend& b) { return work(b, label); });
}

}  // namespace

Status Window::show() const {
    return window_change(*m_runtime, m_label,
                         [](Backend& b, const std::string& l) { return b.show_window(l); });
}

Status Window::hide() const {
    return window_change(*m_runtime, m_label,
                         [](Backend& b, const std::string& l) { return b.hide_window(l); });
}

Status Window::set_focus() const {
    return window_change(*m_runtime, m_label,
                         [](Backend& b, const std::string& l) { return b.focus_window(l); });
}

Status Window::set_position(PhysicalPosition position) const {
    return window_change(*m_runtime, m_label, [position](Backend& b, const std::string& l) {
        return b.set_window_position(l, position);
    });
}

Status Window::set_size(PhysicalSize size) const {
    return window_change(*m_runtime, m_label, [size](Backend& b, const std::string& l) {
        return b.set_window_size(l, size);
    });
}

// Takes the same check and dispatch as the other changes; what happens to the flag is up to the
// backend.
Status Window::set_shadow(bool enabled) const {
    return window_change(*m_runtime, m_label, [enabled](Backend& b, const std::string& l) {
        return b.set_window_shadow(l, enabled);
    });
}

Status Window::set_ignore_cursor_events(bool ignore) const {
    return window_change(*m_runtime, m_label, [ignore](Backend& b, const std::string& l) {
        return b.set_window_ignore_cursor_events(l, ignore);
    });
}

Status Window::set_focusable(bool focusable) const {
    return window_change(*m_runtime, m_label, [focusable](Backend& b, const std::string& l) {
        return b.set_window_focusable(l, focusable);
    });
}

Result<bool> Window::is_visible() const {
    return window_query(*m_runtime, m_label,
                        [](Backend& b, const std::string& l) { return b.window_visible(l); });
}

Result<PhysicalPosition> Window::outer_position() const {
    return window_query(*m_runtime, m_label, [](Backend& b, const std::string& l) {
        return b.window_outer_position(l);
    });
}

Result<PhysicalSize> Window::outer_size() const {
    return window_query(*m_runtime, m_label,
                        [](Backend& b, const std::string& l) { return b.window_outer_size(l); });
}

Result<double> Window::scale_factor() const {
    return window_query(*m_runtime, m_label,
                        [](Backend& b, const std::string& l) { return b.window_scale_factor(l); });
}

Result<std::optional<Monitor>> Window::current_monitor() const {
    return window_query(*m_runtime, m_label,
                        [](Backend& b, const std::string& l) { return b.window_monitor(l); });
}

Result<NativeWindowHandle> Window::native_handle() const {
    return window_query(*m_runtime, m_label,
                        [](Backend& b, const std::string& l) { return b.window_native_handle(l); });
}

// Sets the handler without the require_window check that the other methods make.
void Window::on_window_event(std::function<void(const WindowEvent&)> handler) const {
    m_runtime->set_window_handler(m_label, std::move(handler));
}

}  // namespace shell
