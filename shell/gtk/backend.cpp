#include "backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "gtk_backend.h"
#include "image.h"
#include "lift.h"
#include "os/paths.h"
#include "os/process.h"
#include "scheme.h"
#include "screen.h"
#include "x11_errors.h"
#include "x11_window.h"

namespace shell::gtk {

std::unique_ptr<Backend> make_backend(GtkBackendOptions options) {
    return std::make_unique<GtkBackend>(std::move(options));
}

GtkBackend::GtkBackend(GtkBackendOptions options)
    : m_options(std::move(options)), m_main_thread(std::this_thread::get_id()) {}

gint64 GtkBackend::now_us() const {
    return m_options.clock_us ? m_options.clock_us() : g_get_monotonic_time();
}

GtkBackend::~GtkBackend() {
    if (m_tray_wait_source != 0) {
        g_source_remove(m_tray_wait_source);
    }
    for (auto& [label, window] : m_windows) {
        (void)window.release();
    }
    for (auto& [id, tray] : m_trays) {
        (void)tray.release();
    }
    (void)m_menus.release();
}

bool GtkBackend::is_main_thread() const {
    return std::this_thread::get_id() == m_main_thread;
}

void GtkBackend::post(std::function<void()> task) {
    m_queue->post(std::move(task));
}

Status GtkBackend::init(BackendEvents& events) {
    // WebKit's renderer stays at its default although the DMA-BUF renderer costs memory:
    // without it (WEBKIT_DISABLE_DMABUF_RENDERER, or compositing disabled) a translucent page is
    // repainted over its old pixels, and the overlay's hand leaves trails. Opaque pages go
    // without hardware acceleration instead (webview.cpp).
    // Window ids, override-redirect windows and the XEmbed tray exist on X11 only; under
    // Wayland GDK goes through Xwayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(std::string("cannot open the X display ") +
                               (display == nullptr ? "(DISPLAY is not set)" : display));
    }
    m_main_thread = std::this_thread::get_id();
    m_events = &events;
    report_display_loss(gdk_display_get_default(), events);
    outlive_x_errors(gdk_display_get_default(), events.context().identity.product_name);
    m_menus = std::make_unique<Menus>(events, m_user_time);
    m_loop = g_main_loop_new(nullptr, FALSE);
    // Without these the signals' default action would end the process on the spot, and the
    // exit handlers, which stop the daemon, would never run.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<BackendEvents*>(data)->end_requested();
                return G_SOURCE_CONTINUE;
            },
            &events);
    }
    if (const std::optional<Image>& icon = events.context().default_window_icon) {
        Result<GObjectPtr<GdkPixbuf>> pixbuf = pixbuf_from(*icon);
        if (!pixbuf) {
            return std::unexpected("the default window icon: " + pixbuf.error());
        }
        gtk_window_set_default_icon(pixbuf->get());
    }
    return {};
}

void GtkBackend::run(std::function<void()> on_ready) {
    m_main_thread = std::this_thread::get_id();
    m_queue->post(std::move(on_ready));
    g_main_loop_run(m_loop);
    m_queue->close();
}

void GtkBackend::quit_loop() {
    g_main_loop_quit(m_loop);
}

Status GtkBackend::start_new_instance(const std::vector<int>& fds) {
    Result<std::filesystem::path> program = os::executable_path();
    if (!program) {
        return std::unexpected("the program's own path is unknown: " + program.error());
    }
    // A process of its own rather than exec: what this process started (the web processes) is
    // reaped when it ends, instead of staying on as zombies of the new instance. It gets the
    // standard streams and the descriptors handed on, nothing else: what the libraries opened
    // without close-on-exec would otherwise pile up with every restart.
    std::expected<os::Child, std::string> started = os::spawn({
        .executable = *program,
        .arguments = {},
        .stdin_null = false,
        .stdout_fd = std::nullopt,
        .stderr_fd = std::nullopt,
        .handed_on_fds = fds,
    });
    if (!started) {
        return std::unexpected("cannot start " + program->string() + ": " + started.error());
    }
    return {};
}

void GtkBackend::end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

Result<WebWindow*> GtkBackend::window(const std::string& label) const {
    const auto found = m_windows.find(label);
    if (found == m_windows.end()) {
        return std::unexpected("no window `" + label + "`");
    }
    return found->second.get();
}

Result<StatusTray*> GtkBackend::tray(const std::string& id) const {
    const auto found = m_trays.find(id);
    if (found == m_trays.end()) {
        return std::unexpected("no tray icon `" + id + "`");
    }
    return found->second.get();
}

Status GtkBackend::create_window(const WindowConfig& config) {
    if (m_windows.contains(config.label)) {
        return std::unexpected("window `" + config.label + "` exists already");
    }
    m_windows.emplace(
        config.label,
        WebWindow::create(
            config,
            {.events = m_events,
             .queue = m_queue,
             .on_web_process_ended = [this, label = config.label] { web_process_ended(label); },
             .user_time = &m_user_time,
             .on_map = [this, label = config.label] { retry_given_up(label); }}));
    m_unloaded.push_back(config.label);
    m_queue->post([this] { load_pages(); });
    return {};
}

bool GtkBackend::trays_placed() const {
    return std::ranges::all_of(m_trays, [](const auto& tray) { return tray.second->placed(); });
}

// Starting WebKit blocks the loop for a large part of a second. At start-up the pages wait for
// the tray to place the icons that the setup hook has made (for at most a bound, as there may be
// no tray at all), so that the icon shows at once and a click on it finds it placed.
void GtkBackend::load_pages() {
    if (m_unloaded.empty()) {
        return;
    }
    if (!m_tray_wait_over && !trays_placed()) {
        if (m_tray_wait_source == 0) {
            m_tray_wait_source = g_timeout_add(
                tray_wait_ms,
                [](gpointer data) -> gboolean {
                    auto* backend = static_cast<GtkBackend*>(data);
                    backend->m_tray_wait_source = 0;
                    backend->m_tray_wait_over = true;
                    backend->load_pages();
                    return G_SOURCE_REMOVE;
                },
                this);
        }
        return;
    }
    m_tray_wait_over = true;
    if (m_tray_wait_source != 0) {
        g_source_remove(std::exchange(m_tray_wait_source, 0));
    }
    for (const std::string& label : std::exchange(m_unloaded, {})) {
        load_page(label);
    }
}

void GtkBackend::load_page(const std::string& label) {
    Result<WebWindow*> found = window(label);
    if (!found) {
        return;  // closed before its page was due
    }
    if (!m_page_scheme_registered) {
        register_page_scheme(*m_events);
        m_page_scheme_registered = true;
    }
    (*found)->load_page();
}

// A window's view reports the end of its web process (or its page's failure) from its own
// signal, where it cannot be destroyed: the new view is made from the loop.
void GtkBackend::web_process_ended(const std::string& label) {
    if (std::exchange(m_recovery[label].due, true)) {
        return;
    }
    m_queue->post([this, label] {
        m_recovery[label].due = false;
        reload_page(label);
    });
}

// Only the window whose process ended gets a new view: the other's page goes on. An overlay's
// comes at once while it shows, so that the rest of the session is drawn, else when it next
// shows.
void GtkBackend::reload_page(const std::string& label) {
    Result<WebWindow*> found = window(label);
    if (!found) {
        return;  // closed meanwhile
    }
    Recovery& recovery = m_recovery[label];
    const gint64 now = now_us();
    std::erase_if(recovery.reloads, [now](gint64 at) { return now - at >= reload_window_us; });
    if (recovery.reloads.size() >= max_reloads) {
        // A process that ends again and again would be started again and again for nothing.
        (*found)->drop_view(false);
        if (!std::exchange(recovery.given_up, true)) {
            const std::string line = m_events->context().identity.product_name +
                                     ": the web process of window `" + label +
                                     "` keeps ending; the window stays blank until it is shown "
                                     "again, a minute from now at the earliest\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
        return;
    }
    recovery.reloads.push_back(now);
    recovery.given_up = false;
    (*found)->drop_view(true);
    if (std::ranges::find(m_unloaded, label) == m_unloaded.end()) {
        m_unloaded.push_back(label);
    }
    load_pages();
}

// A window given up is tried again when it next shows, at the same rate: a process that ended
// for a passing cause (memory that was short, a driver that was updated) draws again, one that
// ends at once is given up again.
void GtkBackend::retry_given_up(const std::string& label) {
    const auto found = m_recovery.find(label);
    if (found == m_recovery.end() || !found->second.given_up) {
        return;
    }
    // From the loop: the window is in the middle of its map.
    m_queue->post([this, label] {
        if (m_recovery[label].given_up) {
            reload_page(label);
        }
    });
}

Status GtkBackend::show_window(const std::string& label) {
    return with_found(window(label), [](WebWindow& w) { w.show(); });
}

Status GtkBackend::hide_window(const std::string& label) {
    return with_found(window(label), [](WebWindow& w) { w.hide(); });
}

Status GtkBackend::focus_window(const std::string& label) {
    return with_found(window(label), [](WebWindow& w) { return w.focus(); });
}

Status GtkBackend::set_window_position(const std::string& label, PhysicalPosition position) {
    return with_found(window(label), [&](WebWindow& w) { w.set_position(position); });
}

Status GtkBackend::set_window_size(const std::string& label, PhysicalSize size) {
    return with_found(window(label), [&](WebWindow& w) { w.set_size(size); });
}

// X11 has no shadow switch for an undecorated window; a compositing manager draws shadows, if
// any, by its own rules.
Status GtkBackend::set_window_shadow(const std::string& label, bool) {
    return with_found(window(label), [](WebWindow&) {});
}

Status GtkBackend::set_window_ignore_cursor_events(const std::string& label, bool ignore) {
    return with_found(window(label), [&](WebWindow& w) { w.set_ignore_cursor_events(ignore); });
}

Status GtkBackend::set_window_focusable(const std::string& label, bool focusable) {
    return with_found(window(label), [&](WebWindow& w) { w.set_focusable(focusable); });
}

Result<bool> GtkBackend::window_visible(const std::string& label) {
    return with_found(window(label), [](WebWindow& w) { return w.visible(); });
}

Result<PhysicalPosition> GtkBackend::window_outer_position(const std::string& label) {
    return with_found(window(label), [](WebWindow& w) { return w.outer_position(); });
}

Result<PhysicalSize> GtkBackend::window_outer_size(const std::string& label) {
    return with_found(window(label), [](WebWindow& w) { return w.outer_size(); });
}

Result<PhysicalPosition> GtkBackend::window_inner_position(const std::string& label) {
    return with_found(window(label), [](WebWindow& w) { return w.inner_position(); });
}

Result<PhysicalSize> GtkBackend::window_inner_size(const std::string& label) {
    return with_found(window(label), [](WebWindow& w) { return w.inner_size(); });
}

Result<double> GtkBackend::window_scale_factor(const std::string& label) {
    return with_found(window(label),
                      [](WebWindow& w) { return static_cast<double>(w.scale_factor()); });
}

Result<std::optional<Monitor>> GtkBackend::window_monitor(const std::string& label) {
    return with_found(window(label), [](WebWindow& w) { return w.monitor(); });
}

Result<NativeWindowHandle> GtkBackend::window_native_handle(const std::string& label) {
    return with_found(window(label), [](WebWindow& w) { return w.native_handle(); });
}

Status GtkBackend::close_window(const std::string& label) {
    const auto found = m_windows.find(label);
    if (found == m_windows.end()) {
        return std::unexpected("no window `" + label + "`");
    }
    m_windows.erase(found);
    m_events->window_event(label, {WindowEventKind::destroyed});
    return {};
}

Result<std::vector<Monitor>> GtkBackend::monitors() {
    return all_monitors();
}

Result<std::optional<Monitor>> GtkBackend::primary_monitor() {
    return gtk::primary_monitor();
}

Result<Point> GtkBackend::cursor_position() {
    return pointer_position();
}

Status GtkBackend::create_menu_item(std::uint64_t handle, const MenuItemOptions& options) {
    return m_menus->create_item(handle, options);
}

Status GtkBackend::create_separator(std::uint64_t handle) {
    return m_menus->create_separator(handle);
}

Status GtkBackend::create_menu(std::uint64_t handle,
                               const std::vector<MenuEntryDescription>& entries) {
    return m_menus->create_menu(handle, entries);
}

Status GtkBackend::set_menu_item_text(std::uint64_t handle, const std::string& text) {
    return m_menus->set_text(handle, text);
}

Status GtkBackend::set_menu_item_enabled(std::uint64_t handle, bool enabled) {
    return m_menus->set_enabled(handle, enabled);
}

Status GtkBackend::create_tray(const TrayDescription& desc) {
    if (m_trays.contains(desc.id)) {
        return std::unexpected("tray icon `" + desc.id + "` exists already");
    }
    GtkMenu* menu = nullptr;
    if (desc.menu) {
        Result<GtkMenu*> found = m_menus->menu(*desc.menu);
        if (!found) {
            return std::unexpected(found.error());
        }
        menu = *found;
    }
    Result<std::unique_ptr<StatusTray>> created =
        StatusTray::create(desc, menu, *m_events, m_user_time);
    if (!created) {
        return std::unexpected(created.error());
    }
    (*created)->on_placement([this] { m_queue->post([this] { load_pages(); }); });
    m_trays.emplace(desc.id, std::move(*created));
    return {};
}

Status GtkBackend::set_tray_icon(const std::string& id, const Image& icon) {
    return with_found(tray(id), [&](StatusTray& t) { return t.set_icon(icon); });
}

Status GtkBackend::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
    return with_found(tray(id), [&](StatusTray& t) { t.set_tooltip(tooltip); });
}

Result<std::optional<Rect>> GtkBackend::tray_rect(const std::string& id) {
    return with_found(tray(id), [](StatusTray& t) { return t.rect(); });
}

bool GtkBackend::keeps_events_for(const std::string& label) {
    Result<WebWindow*> found = window(label);
    return found && (*found)->keeps_events();
}

Status GtkBackend::deliver_event(const std::string& label, const std::string& event,
                                 const Json& payload) {
    return with_found(window(label), [&](WebWindow& w) { w.deliver(event, payload); });
}

}  // namespace shell::gtk
