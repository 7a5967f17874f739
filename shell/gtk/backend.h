#pragma once

#include <glib.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtk_backend.h"
#include "main_queue.h"
#include "menu.h"
#include "shell/backend.h"
#include "tray.h"
#include "user_time.h"
#include "window.h"

namespace shell::gtk {

class GtkBackend final : public Backend {
  public:
    explicit GtkBackend(GtkBackendOptions options = {});
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;
    // GTK objects may be touched on the main thread only, and the last handle of the shell can
    // be let go on any thread: the windows, trays and menus are left to the end of the process.
    ~GtkBackend() override;

    [[nodiscard]] bool is_main_thread() const override;
    void post(std::function<void()> task) override;

    [[nodiscard]] Status init(BackendEvents& events) override;
    void run(std::function<void()> on_ready) override;
    void quit_loop() override;
    [[nodiscard]] Status start_new_instance(const std::vector<int>& fds) override;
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

  private:
    [[nodiscard]] Result<WebWindow*> window(const std::string& label) const;
    [[nodiscard]] Result<StatusTray*> tray(const std::string& id) const;
    [[nodiscard]] bool trays_placed() const;
    void load_pages();
    void load_page(const std::string& label);
    void web_process_ended(const std::string& label);
    void reload_page(const std::string& label);
    void retry_given_up(const std::string& label);
    [[nodiscard]] gint64 now_us() const;

    static constexpr guint tray_wait_ms = 500;
    // New views after a window's web process ended, at most this many within a minute.
    static constexpr std::size_t max_reloads = 3;
    static constexpr gint64 reload_window_us = 60 * G_USEC_PER_SEC;

    GtkBackendOptions m_options;
    std::atomic<std::thread::id> m_main_thread;
    std::shared_ptr<MainQueue> m_queue = std::make_shared<MainQueue>();
    BackendEvents* m_events = nullptr;
    // Of the latest click on the tray icon or in its menu, which shows and focuses the windows.
    UserTime m_user_time;
    GMainLoop* m_loop = nullptr;
    std::unique_ptr<Menus> m_menus;
    bool m_page_scheme_registered = false;  // with WebKit, which starts with the first view
    std::vector<std::string> m_unloaded;    // windows whose pages are still to load
    bool m_tray_wait_over = false;
    guint m_tray_wait_source = 0;
    // Each window's view has a web process of its own, and each recovers on its own.
    struct Recovery {
        bool due = false;
        std::vector<gint64> reloads;  // monotonic times of the recent new views
        bool given_up = false;        // until it next maps a minute after the first of those
    };
    std::map<std::string, Recovery, std::less<>> m_recovery;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> m_windows;
    std::map<std::string, std::unique_ptr<StatusTray>, std::less<>> m_trays;
};

}  // namespace shell::gtk
