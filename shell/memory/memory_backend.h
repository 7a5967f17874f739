#pragma once

// A shell backend for tests. It has a real main thread: `run` pumps a task queue on the thread
// that calls it, and other threads really wait for it. Monitors, the cursor and the tray
// rectangle are whatever the test sets; everything the user would see is recorded. Every test
// control is safe to call from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/backend.h"

namespace shell::memory {

struct WindowRecord {
    WindowConfig config;  // as created
    NativeWindowHandle native_handle = 0;
    bool visible = false;
    PhysicalPosition position;
    PhysicalSize size;
    bool ignore_cursor_events = false;
    bool focusable = true;
    bool shadow = true;
    bool focused = false;
    bool closed = false;
};

struct MenuEntryRecord {
    std::uint64_t handle = 0;
    bool separator = false;
    std::string id;  // items only
    std::string text;
    bool enabled = false;
};

struct TrayRecord {
    Image icon;
    std::string tooltip;
    std::vector<MenuEntryRecord> menu;  // the attached menu as it is now
    bool menu_on_left_click = false;
};

struct DeliveryRecord {
    std::string target;  // window label
    std::string event;
    Json payload;  // as the page parses it from the JSON text it is handed
    bool operator==(const DeliveryRecord&) const = default;
};

struct OperationRecord {
    std::string name;  // the Backend method, e.g. "set_window_position"
    std::thread::id thread;
    bool on_main_thread = false;
};

class MemoryBackend final : public Backend {
  public:
    MemoryBackend();
    ~MemoryBackend() override;

    // --- Backend ---
    [[nodiscard]] bool is_main_thread() const override;
    void post(std::function<void()> task) override;
    [[nodiscard]] Status init(BackendEvents& events) override;
    void run(std::function<void()> on_ready) override;
    void quit_loop() override;
    // Records the request; a new instance is not started.
    [[nodiscard]] Status start_new_instance(const std::vector<int>& fds) override;
    // Records the code, then parks the calling thread for good: the real one never returns.
    [[noreturn]] void end_process(int code) override;

    [[nodiscard]] Status create_window(const WindowConfig& config) override;
    [[nodiscard]] Status show_window(const std::string& label) override;
    [[nodiscard]] Status hide_window(const std::string& label) override;
    [[nodiscard]] Status focus_window(const std::string& label) override;
    [[nodiscard]] Status set_window_position(const std::string& label,
                                             PhysicalPosition position) override;
    [[nodiscard]] Status set_window_size(const std::string& label, PhysicalSize size) override;
    [[nodiscard]] Status set_window_shadow(const std::string& label, bool enabled) override;
    [[nodiscard]] Status set_window_ignore_cursor_events(const std::string& label,
                                                         bool ignore) override;
    [[nodiscard]] Status set_window_focusable(const std::string& label, bool focusable) override;
    [[nodiscard]] Result<bool> window_visible(const std::string& label) override;
    [[nodiscard]] Result<PhysicalPosition> window_outer_position(const std::string& label) override;
    [[nodiscard]] Result<PhysicalSize> window_outer_size(const std::string& label) override;
    [[nodiscard]] Result<double> window_scale_factor(const std::string& label) override;
    [[nodiscard]] Result<std::optional<Monitor>> window_monitor(const std::string& label) override;
    [[nodiscard]] Result<NativeWindowHandle> window_native_handle(
        const std::string& label) override;
    [[nodiscard]] Status close_window(const std::string& label) override;
    [[nodiscard]] Result<PhysicalPosition> window_inner_position(const std::string& label) override;
    [[nodiscard]] Result<PhysicalSize> window_inner_size(const std::string& label) override;

    [[nodiscard]] Result<std::vector<Monitor>> monitors() override;
    [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() override;
    [[nodiscard]] Result<Point> cursor_position() override;

    [[nodiscard]] Status create_menu_item(std::uint64_t handle,
                                          const MenuItemOptions& options) override;
    [[nodiscard]] Status create_separator(std::uint64_t handle) override;
    [[nodiscard]] Status create_menu(std::uint64_t handle,
                                     const std::vector<MenuEntryDescription>& entries) override;
    [[nodiscard]] Status set_menu_item_text(std::uint64_t handle, const std::string& text) override;
    [[nodiscard]] Status set_menu_item_enabled(std::uint64_t handle, bool enabled) override;
    [[nodiscard]] Status create_tray(const TrayDescription& desc) override;
    [[nodiscard]] Status set_tray_icon(const std::string& id, const Image& icon) override;
    [[nodiscard]] Status set_tray_tooltip(const std::string& id,
                                          const std::string& tooltip) override;
    [[nodiscard]] Result<std::optional<Rect>> tray_rect(const std::string& id) override;

    [[nodiscard]] bool keeps_events_for(const std::string& label) override;
    [[nodiscard]] Status deliver_event(const std::string& label, const std::string& event,
                                       const Json& payload) override;

    // --- the simulated desktop ---
    // Monitors in order; the primary is the first unless `set_primary` says otherwise.
    void set_monitors(std::vector<Monitor> monitors);
    // An index into the monitors; none means there is no primary monitor.
    void set_primary(std::optional<std::size_t> index);
    void set_cursor(Point position);
    // None: the tray host gives no rectangle.
    void set_tray_rect(std::optional<Rect> rect);
    // Every later call of the Backend method `operation` (e.g. "create_tray",
    // "window_outer_size") fails with `error`, until `clear_failure`.
    void fail(const std::string& operation, std::string error);
    void clear_failure(const std::string& operation);

    // --- what a user or a page does; each is posted to the main thread ---
    void fire_window_event(const std::string& label, WindowEvent event);
    void fire_tray_event(const std::string& tray_id, TrayEvent event);
    void click_menu_item(const std::string& item_id);
    // A page call from window `label`; the future gives the promise's outcome.
    [[nodiscard]] std::future<Result<Json>> page_call(const std::string& label,
                                                      const std::string& page_url,
                                                      const std::string& message);
    // An embedded page of window `label` subscribes to `event`, as `window.bridge.listen`
    // does; gives the listener id or the refusal.
    [[nodiscard]] Result<Json> subscribe(const std::string& label, const std::string& event);
    // The page of window `label` reloads.
    void reload_page(const std::string& label);
    // The view of window `label` goes and a new one is on its way, as the GTK backend does with
    // the overlay's view between its sessions and when a web process has ended; the new page
    // subscribes with `subscribe`.
    void replace_page(const std::string& label);
    // Whether events for the page on its way are kept (by default they are), as the GTK backend
    // says no for an overlay that is hidden and has no view.
    void set_keeps_events(const std::string& label, bool keeps);

    // --- the host's native show and hide of a window, outside the shell ---
    void set_native_visible(NativeWindowHandle handle, bool visible);
    [[nodiscard]] std::optional<bool> native_visible(NativeWindowHandle handle) const;
    [[nodiscard]] std::vector<std::pair<NativeWindowHandle, bool>> native_visibility_calls() const;

    // --- records ---
    [[nodiscard]] std::optional<WindowRecord> window(const std::string& label) const;
    [[nodiscard]] std::vector<std::string> window_labels() const;  // in order of creation
    [[nodiscard]] std::optional<TrayRecord> tray(const std::string& id) const;
    [[nodiscard]] std::vector<MenuEntryRecord> menu(std::uint64_t handle) const;
    [[nodiscard]] std::vector<DeliveryRecord> deliveries() const;
    [[nodiscard]] std::vector<OperationRecord> operations() const;
    [[nodiscard]] bool loop_quit() const;
    [[nodiscard]] bool restart_requested() const;
    // The code of end_process, once called.
    [[nodiscard]] std::optional<int> ended_with() const;

    // --- waiting without sleeping ---
    // Waits until the main thread has run everything posted so far and its queue is empty.
    // Gives false when the loop is not running (or ended meanwhile).
    bool flush();
    // Waits until `run` has started and its `on_ready` has returned.
    bool wait_until_ready(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until a restart has been requested.
    bool wait_until_restart(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until end_process has been called.
    bool wait_until_ended(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until at least `count` posted tasks wait for the main thread to run them.
    bool wait_until_queued(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    enum class LoopState { idle, running, ended };

    // Logs the call and gives the injected failure of `operation`, if any. Holds m_mutex.
    [[nodiscard]] Status begin(std::string_view operation);
    [[nodiscard]] WindowRecord* find_window(const std::string& label);
    [[nodiscard]] std::vector<MenuEntryRecord> menu_locked(std::uint64_t handle) const;
    [[nodiscard]] std::optional<Monitor> monitor_of(const WindowRecord& window) const;
    [[nodiscard]] Status with_window(std::string_view operation, const std::string& label,
                                     const std::function<void(WindowRecord&)>& change);
    template <class T>
    [[nodiscard]] Result<T> query_window(std::string_view operation, const std::string& label,
                                         const std::function<T(const WindowRecord&)>& read);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    BackendEvents* m_events = nullptr;
    std::deque<std::function<void()>> m_queue;  // guarded by m_mutex
    std::optional<std::thread::id> m_main_thread;
    LoopState m_loop = LoopState::idle;
    bool m_ready = false;
    bool m_quit = false;
    bool m_restart = false;
    std::optional<int> m_ended_with;

    std::vector<Monitor> m_monitors;
    std::optional<std::size_t> m_primary = 0;
    Point m_cursor;
    std::optional<Rect> m_tray_rect;
    std::map<std::string, std::string, std::less<>> m_failures;

    std::map<std::string, WindowRecord> m_windows;
    std::vector<std::string> m_window_order;
    NativeWindowHandle m_next_native = 0x1001;
    struct Item {
        std::string id;
        std::string text;
        bool enabled = true;
    };
    std::map<std::uint64_t, Item> m_items;
    std::set<std::uint64_t> m_separators;
    std::map<std::uint64_t, std::vector<MenuEntryDescription>> m_menus;
    struct Tray {
        Image icon;
        std::string tooltip;
        std::optional<std::uint64_t> menu;
        bool menu_on_left_click = false;
    };
    std::map<std::string, Tray> m_trays;
    [[nodiscard]] Status with_item(std::string_view operation, std::uint64_t handle,
                                   const std::function<void(Item&)>& change);
    [[nodiscard]] Status with_tray(std::string_view operation, const std::string& id,
                                   const std::function<void(Tray&)>& change);
    std::vector<DeliveryRecord> m_deliveries;
    std::vector<OperationRecord> m_operations;
    std::map<NativeWindowHandle, bool> m_native_visible;
    std::set<std::string, std::less<>> m_dropping_events;  // labels that keep no events
    std::vector<std::pair<NativeWindowHandle, bool>> m_native_calls;
};

}  // namespace shell::memory
