#pragma once

// What a shell backend implements (GTK, in-memory) and what it may call back. The neutral
// runtime in shell/core applies the main-thread rule, the state store, the registries, the
// permission check and the page-serving rules once, so that the backends cannot drift: every
// Backend method below except `is_main_thread` and `post` is called on the main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/events.h"
#include "shell/invocation.h"
#include "shell/menu.h"
#include "shell/types.h"

namespace shell {

// The runtime's side, called by a backend on the main thread.
class BackendEvents {
  public:
    virtual ~BackendEvents() = default;
    virtual void window_event(std::string_view label, const WindowEvent& event) = 0;
    virtual void tray_event(std::string_view tray_id, const TrayEvent& event) = 0;
    virtual void menu_click(std::string_view item_id) = 0;
    // One message from the page shown in window `label`, whose current address is `page_url`.
    // `reply` may be answered from any thread; the backend carries the answer to the page on
    // the main thread.
    virtual void page_message(std::string_view label, std::string_view page_url,
                              std::string_view message, Responder reply) = 0;
    // The page of window `label` was (re)loaded: its earlier event subscriptions are gone.
    virtual void page_loaded(std::string_view label) = 0;
    // A new page for window `label` is on its way: its view is being made, or is gone until the
    // window needs one again. The old page's subscriptions are gone; the events emitted to the
    // window by name meanwhile are kept in order and handed to the new page when it first
    // subscribes, those of that event, so that what a page is made for does not miss its first
    // events.
    virtual void page_coming(std::string_view label) = 0;
    // The system asks the program to end (a logout, a service stop, Ctrl-C in its terminal);
    // it ends as on exit(0), with the exit events and their handlers.
    virtual void end_requested() = 0;
    // The connection to the display is gone, so the loop cannot run again: the program ends at
    // once with the exit events and their handlers, run on the main thread without the loop.
    // Any thread; never returns.
    [[noreturn]] virtual void display_lost() = 0;
    [[nodiscard]] virtual const Context& context() const = 0;
};

// A tray icon as the backend creates it; the handlers stay with the runtime.
struct TrayDescription {
    std::string id;
    Image icon;
    std::string tooltip;
    std::optional<std::uint64_t> menu;  // handle of a created menu
    bool menu_on_left_click = false;
};

struct MenuEntryDescription {
    std::uint64_t handle = 0;
    bool separator = false;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Any thread.
    [[nodiscard]] virtual bool is_main_thread() const = 0;
    // Runs `task` on the main thread soon, in the order posted. Any thread.
    virtual void post(std::function<void()> task) = 0;

    // Prepares the event loop; a failure means the application cannot be built.
    [[nodiscard]] virtual Status init(BackendEvents& events) = 0;
    // Runs the event loop on the calling thread, which becomes the main thread if it is not
    // already. `on_ready` runs once on the main thread when the loop is ready. Returns after
    // `quit_loop`.
    virtual void run(std::function<void()> on_ready) = 0;
    virtual void quit_loop() = 0;
    // Starts a new instance of the program from its executable as found at start-up, without
    // arguments, handing it the descriptors `fds`; this process goes on until its caller ends
    // it.
    [[nodiscard]] virtual Status start_new_instance(const std::vector<int>& fds) = 0;
    // Ends the process at once with `code`, after flushing the standard streams, without
    // running the loop or any destructor: for ends where the loop cannot run again.
    [[noreturn]] virtual void end_process(int code) = 0;

    // Windows, by label.
    [[nodiscard]] virtual Status create_window(const WindowConfig& config) = 0;
    [[nodiscard]] virtual Status show_window(const std::string& label) = 0;
    [[nodiscard]] virtual Status hide_window(const std::string& label) = 0;
    [[nodiscard]] virtual Status focus_window(const std::string& label) = 0;
    [[nodiscard]] virtual Status set_window_position(const std::string& label,
                                                     PhysicalPosition position) = 0;
    [[nodiscard]] virtual Status set_window_size(const std::string& label, PhysicalSize size) = 0;
    [[nodiscard]] virtual Status set_window_shadow(const std::string& label, bool enabled) = 0;
    [[nodiscard]] virtual Status set_window_ignore_cursor_events(const std::string& label,
                                                                 bool ignore) = 0;
    [[nodiscard]] virtual Status set_window_focusable(const std::string& label, bool focusable) = 0;
    [[nodiscard]] virtual Result<bool> window_visible(const std::string& label) = 0;
    [[nodiscard]] virtual Result<PhysicalPosition> window_outer_position(
        const std::string& label) = 0;
    [[nodiscard]] virtual Result<PhysicalSize> window_outer_size(const std::string& label) = 0;
    [[nodiscard]] virtual Result<double> window_scale_factor(const std::string& label) = 0;
    [[nodiscard]] virtual Result<std::optional<Monitor>> window_monitor(
        const std::string& label) = 0;
    [[nodiscard]] virtual Result<NativeWindowHandle> window_native_handle(
        const std::string& label) = 0;
    // Used by the page commands only; a backend without them says so.
    [[nodiscard]] virtual Status close_window(const std::string& label) {
        return not_supported("closing window `" + label + "`");
    }
    [[nodiscard]] virtual Result<PhysicalPosition> window_inner_position(const std::string& label) {
        return not_supported("the inner position of window `" + label + "`");
    }
    [[nodiscard]] virtual Result<PhysicalSize> window_inner_size(const std::string& label) {
        return not_supported("the inner size of window `" + label + "`");
    }

    // Monitors and the cursor.
    [[nodiscard]] virtual Result<std::vector<Monitor>> monitors() = 0;
    [[nodiscard]] virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    [[nodiscard]] virtual Result<Point> cursor_position() = 0;

    // Menus and tray icons; handles are chosen by the runtime and unique.
    [[nodiscard]] virtual Status create_menu_item(std::uint64_t handle,
                                                  const MenuItemOptions& options) = 0;
    [[nodiscard]] virtual Status create_separator(std::uint64_t handle) = 0;
    [[nodiscard]] virtual Status create_menu(std::uint64_t handle,
                                             const std::vector<MenuEntryDescription>& entries) = 0;
    [[nodiscard]] virtual Status set_menu_item_text(std::uint64_t handle,
                                                    const std::string& text) = 0;
    [[nodiscard]] virtual Status set_menu_item_enabled(std::uint64_t handle, bool enabled) = 0;
    [[nodiscard]] virtual Status create_tray(const TrayDescription& desc) = 0;
    [[nodiscard]] virtual Status set_tray_icon(const std::string& id, const Image& icon) = 0;
    [[nodiscard]] virtual Status set_tray_tooltip(const std::string& id,
                                                  const std::string& tooltip) = 0;
    [[nodiscard]] virtual Result<std::optional<Rect>> tray_rect(const std::string& id) = 0;

    // Whether an event emitted now to window `label`, whose page is on its way (see
    // BackendEvents::page_coming), is kept for that page. A window whose view is made only
    // while it shows says no while it is hidden and has none: nobody would see the event, and
    // it would reach the page of the next showing out of its time.
    [[nodiscard]] virtual bool keeps_events_for(const std::string& label) {
        (void)label;
        return true;
    }
    // Hands one host event to the page of window `label`, which has subscribed to it.
    [[nodiscard]] virtual Status deliver_event(const std::string& label, const std::string& event,
                                               const Json& payload) = 0;

  protected:
    [[nodiscard]] static std::unexpected<std::string> not_supported(const std::string& what) {
        return std::unexpected(what + " is not supported by this backend");
    }
};

}  // namespace shell
