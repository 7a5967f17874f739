#include "window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/pages.h"
#include "screen.h"
#include "signal.h"
#include "webview.h"
#include "x11_geometry.h"
#include "x11_window.h"

namespace shell::gtk {
namespace {

bool is_overlay(const WindowConfig& config) {
    return !config.decorations && config.always_on_top && config.skip_taskbar && !config.focus;
}

int logical(double physical, int scale) {
    return std::max(1, static_cast<int>(std::lround(physical / scale)));
}

int logical_coordinate(std::int32_t physical, int scale) {
    return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

PhysicalPosition physical_position(const Rect& rect) {
    return {static_cast<std::int32_t>(rect.x), static_cast<std::int32_t>(rect.y)};
}

PhysicalSize physical_size(int width, int height, int scale) {
    return {static_cast<std::uint32_t>(std::max(0, width * scale)),
            static_cast<std::uint32_t>(std::max(0, height * scale))};
}

}  // namespace

std::unique_ptr<WebWindow> WebWindow::create(const WindowConfig& config, const Setup& setup) {
    std::unique_ptr<WebWindow> window(new WebWindow(config, setup));
    if (config.visible) {
        window->show();
    }
    return window;
}

WebWindow::WebWindow(const WindowConfig& config, const Setup& setup)
    : m_label(config.label),
      m_address(std::string(core::page_origin) + config.page),
      m_overlay(is_overlay(config)),
      m_resizable(config.resizable),
      m_events(*setup.events),
      m_user_time(*setup.user_time),
      m_on_map(setup.on_map),
      m_window(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    gtk_window_set_focus_on_map(window, config.focus);
    gtk_window_set_accept_focus(window, config.focusable);
    if (m_overlay) {
        // Wayland compositors give an X window that is not managed the keyboard when it maps,
        // unless its type says it never takes it; accept-focus counts for nothing there.
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    }
    if (config.transparent) {
        // Without a compositing manager the transparent parts come out black.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window))) {
            gtk_widget_set_visual(m_window, rgba);
        }
        gtk_widget_set_app_paintable(m_window, TRUE);
    }

    m_view_setup = {.label = config.label,
                    .background_rgba = config.background_rgba,
                    .events = setup.events,
                    .queue = setup.queue,
                    .opaque = !config.transparent,
                    .on_web_process_ended = setup.on_web_process_ended};
    if (!config.transparent) {
        m_view_setup.background_rgba[3] = 255;
    }
    const int width = std::max(1, static_cast<int>(std::lround(config.width)));
    const int height = std::max(1, static_cast<int>(std::lround(config.height)));
    // A window that cannot be resized takes the size it asks for.
    if (config.resizable) {
        gtk_window_set_default_size(window, width, height);
    } else {
        gtk_widget_set_size_request(m_window, width, height);
    }

    gtk_widget_realize(m_window);
    if (m_overlay) {
        gdk_window_set_override_redirect(gdk_window(), TRUE);
    }
    connect_events();
    if (m_overlay) {
        // Shown for GTK, unmapped for X: see the class comment.
        gtk_widget_show(m_window);
        gdk_window_hide(gdk_window());
    }
}

WebWindow::~WebWindow() {
    cancel_release();
    // Destroying emits unmap and focus events; they must not reach a window that is going.
    for (gulong handler : m_handlers) {
        g_signal_handler_disconnect(m_window, handler);
    }
    gtk_widget_destroy(m_window);
}

GdkWindow* WebWindow::gdk_window() const {
    return gtk_widget_get_window(m_window);
}

void WebWindow::report(WindowEventKind kind) {
    m_events.window_event(m_label, {kind});
}

template <class R, class... Args, class Handler>
void WebWindow::on(const char* signal, Handler handler) {
    m_handlers.push_back(connect_signal<R, Args...>(m_window, signal, std::move(handler)));
}

void WebWindow::connect_events() {
    on<gboolean, GtkWidget*, GdkEvent*>("focus-in-event",
                                        [this](GtkWidget*, GdkEvent*) -> gboolean {
                                            report(WindowEventKind::focus_gained);
                                            return FALSE;
                                        });
    on<gboolean, GtkWidget*, GdkEvent*>("focus-out-event",
                                        [this](GtkWidget*, GdkEvent*) -> gboolean {
                                            report(WindowEventKind::focus_lost);
                                            return FALSE;
                                        });
    on<gboolean, GtkWidget*, GdkEvent*>("map-event", [this](GtkWidget*, GdkEvent*) -> gboolean {
        m_mapped = true;
        m_overlay_visible = true;
        view_follows_mapping();
        show_view_while_mapped();
        // Mapped through another connection: GDK saw the map but still counts the window as
        // not viewable and would never draw it. The server decides, since this may also be the
        // late news of a map that an unmap has already undone.
        if (m_overlay && !gdk_window_is_viewable(gdk_window()) && x11_window_mapped(gdk_window())) {
            gdk_window_show_unraised(gdk_window());
        }
        // Openbox maps a presented window without focusing it about half the time; once
        // more now that it is mapped, it takes.
        if (std::exchange(m_present_on_map, false)) {
            gtk_window_present_with_time(GTK_WINDOW(m_window), m_user_time.latest());
        }
        if (m_on_map) {
            m_on_map();
        }
        return FALSE;
    });
    on<gboolean, GtkWidget*, GdkEvent*>("unmap-event", [this](GtkWidget*, GdkEvent*) -> gboolean {
        m_mapped = false;
        m_overlay_visible = false;
        show_view_while_mapped();
        view_follows_mapping();
        return FALSE;
    });
    // The configured windows live as long as the program: a close from the window manager
    // hides the window instead of destroying it.
    on<gboolean, GtkWidget*, GdkEvent*>("delete-event", [this](GtkWidget*, GdkEvent*) -> gboolean {
        report(WindowEventKind::close_requested);
        hide();
        return TRUE;
    });
    on<gboolean, GtkWidget*, GdkEventConfigure*>(
        "configure-event", [this](GtkWidget*, GdkEventConfigure* event) -> gboolean {
            const GdkRectangle now{event->x, event->y, event->width, event->height};
            const std::optional<GdkRectangle> before = std::exchange(m_configured, now);
            if (before && (before->x != now.x || before->y != now.y)) {
                report(WindowEventKind::moved);
            }
            if (before && (before->width != now.width || before->height != now.height)) {
                report(WindowEventKind::resized);
            }
            return FALSE;
        });
    on<void, GObject*, GParamSpec*>("notify::scale-factor", [this](GObject*, GParamSpec*) {
        report(WindowEventKind::scale_factor_changed);
    });
}

void WebWindow::show() {
    if (m_overlay) {
        gdk_window_show(gdk_window());
        m_overlay_visible = true;
    } else {
        // The map is the answer to the user's latest action, so that a window manager that
        // prevents focus stealing lets the window have the focus.
        m_user_time.stamp(gdk_window());
        gtk_widget_show(m_window);
    }
    move_to_asked_position();
}

void WebWindow::hide() {
    m_present_on_map = false;
    if (m_overlay) {
        gdk_window_hide(gdk_window());
        m_overlay_visible = false;
    } else {
        gtk_widget_hide(m_window);
    }
}

Status WebWindow::focus() {
    if (m_overlay) {
        return std::unexpected("window `" + m_label +
                               "` is not managed by the window manager and takes no focus");
    }
    if (!gtk_widget_get_visible(m_window)) {
        return std::unexpected("window `" + m_label + "` is hidden and cannot take the focus");
    }
    // Without a time GTK would take the last one that it saw in its own events, which is none
    // when a tray host passed the click on over the bus.
    gtk_window_present_with_time(GTK_WINDOW(m_window), m_user_time.latest());
    m_present_on_map = !m_mapped;
    return {};
}

void WebWindow::set_position(PhysicalPosition position) {
    const int scale = scale_factor();
    const int x = logical_coordinate(position.x, scale);
    const int y = logical_coordinate(position.y, scale);
    gtk_window_move(GTK_WINDOW(m_window), x, y);
    if (m_overlay) {
        // No window manager to wait for: GDK takes the new place at once.
        gdk_window_move(gdk_window(), x, y);
    }
    m_asked_position = position;
    // An overlay, which no window manager places and which may be mapped outside GTK, goes to
    // the pixel at once; any other window when it shows.
    if (m_overlay || visible()) {
        move_to_asked_position();
    }
}

void WebWindow::move_to_asked_position() {
    // GTK places its windows in logical pixels, which at scale 2 reach even pixels only; the X
    // window then goes to the exact pixel. GTK places a window again each time it maps it, so
    // this follows every show.
    if (m_asked_position && gtk_widget_get_realized(m_window)) {
        x11_move(gtk_widget_get_display(m_window), x11_window_id(gdk_window()), *m_asked_position);
    }
}

void WebWindow::set_size(PhysicalSize size) {
    const int scale = scale_factor();
    const int width = logical(size.width, scale);
    const int height = logical(size.height, scale);
    if (m_resizable) {
        gtk_window_resize(GTK_WINDOW(m_window), width, height);
    } else {
        gtk_widget_set_size_request(m_window, width, height);
    }
    if (m_overlay) {
        gdk_window_resize(gdk_window(), width, height);
    }
}

void WebWindow::set_ignore_cursor_events(bool ignore) {
    // An empty input shape lets every click through to what lies below.
    cairo_region_t* nothing = ignore ? cairo_region_create() : nullptr;
    gtk_widget_input_shape_combine_region(m_window, nothing);
    if (nothing != nullptr) {
        cairo_region_destroy(nothing);
    }
}

void WebWindow::set_focusable(bool focusable) {
    gtk_window_set_accept_focus(GTK_WINDOW(m_window), focusable);
}

bool WebWindow::visible() const {
    return m_overlay ? m_overlay_visible : gtk_widget_get_visible(m_window);
}

// GDK gives a window's geometry in logical pixels, which at scale 2 round odd numbers away: the
// geometry of a mapped window comes from the X server instead.
std::optional<Rect> WebWindow::server_rect(bool with_frame) const {
    if (!m_mapped) {
        return std::nullopt;
    }
    GdkDisplay* display = gtk_widget_get_display(m_window);
    const unsigned long xid = x11_window_id(gdk_window());
    return with_frame ? x11_frame_rect(display, xid) : x11_root_rect(display, xid);
}

PhysicalPosition WebWindow::outer_position() const {
    if (std::optional<Rect> frame = server_rect(true)) {
        return physical_position(*frame);
    }
    if (m_asked_position) {
        return *m_asked_position;
    }
    const int scale = scale_factor();
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    return {x * scale, y * scale};
}

PhysicalSize WebWindow::outer_size() const {
    if (std::optional<Rect> frame = server_rect(true)) {
        return {static_cast<std::uint32_t>(frame->width),
                static_cast<std::uint32_t>(frame->height)};
    }
    return inner_size();
}

PhysicalPosition WebWindow::inner_position() const {
    if (std::optional<Rect> client = server_rect(false)) {
        return physical_position(*client);
    }
    return outer_position();
}

PhysicalSize WebWindow::inner_size() const {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    return physical_size(width, height, scale_factor());
}

int WebWindow::scale_factor() const {
    return gtk_widget_get_scale_factor(m_window);
}

std::optional<Monitor> WebWindow::monitor() const {
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window());
    if (monitor == nullptr) {
        return std::nullopt;
    }
    return monitor_record(monitor);
}

NativeWindowHandle WebWindow::native_handle() const {
    return x11_window_id(gdk_window());
}

void WebWindow::load_page() {
    m_page_wanted = true;
    if (m_view != nullptr) {
        return;
    }
    if (m_overlay && !m_mapped) {
        // Until it maps, what is sent to the page waits for it.
        m_events.page_coming(m_label);
        return;
    }
    make_view();
}

void WebWindow::make_view() {
    m_events.page_coming(m_label);
    m_view = create_webview(m_view_setup);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    show_view_while_mapped();
    webkit_web_view_load_uri(m_view, m_address.c_str());
}

void WebWindow::destroy_view() {
    cancel_release();
    if (m_view != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(std::exchange(m_view, nullptr)));
        if (m_page_wanted) {
            m_events.page_coming(m_label);
        }
        if (m_overlay) {
            release_drawing_memory();
        }
    }
}

// Cairo draws the view's frames into the window through X shared-memory segments, which it
// keeps in a pool and gives back only when it next takes one. A small image taken and let go
// now gives back the full-screen segments of the session that has ended.
void WebWindow::release_drawing_memory() {
    cairo_surface_t* image =
        gdk_window_create_similar_image_surface(gdk_window(), CAIRO_FORMAT_ARGB32, 256, 256, 1);
    cairo_surface_destroy(image);
}

void WebWindow::drop_view(bool again) {
    m_page_wanted = again;
    destroy_view();
}

bool WebWindow::keeps_events() const {
    return m_page_wanted &&
           (!m_overlay || m_view != nullptr || m_mapped || x11_window_mapped(gdk_window()));
}

// The overlay shows for a pointer session and its view is made then; the events that come
// meanwhile wait in the shell for the new page. The view is let go once the window has stayed
// unmapped for a while, which ends its web process, unless the page still shows something: a
// session that has concealed the overlay for a while goes on with the page it has.
void WebWindow::view_follows_mapping() {
    if (!m_overlay) {
        return;
    }
    if (m_mapped) {
        cancel_release();
        if (m_view == nullptr && m_page_wanted) {
            make_view();
        }
    } else if (m_view != nullptr) {
        release_view_later();
    }
}

void WebWindow::release_view_later() {
    if (m_release_source != 0) {
        return;
    }
    m_release_source = g_timeout_add(
        view_linger_ms,
        [](gpointer data) -> gboolean {
            auto* window = static_cast<WebWindow*>(data);
            window->m_release_source = 0;
            window->release_view_unless_kept();
            return G_SOURCE_REMOVE;
        },
        this);
}

void WebWindow::release_view_unless_kept() {
    cancel_release();
    if (m_mapped || m_view == nullptr) {
        return;
    }
    m_keep_question = adopt(g_cancellable_new());
    // A map cancels the question, so an answer finds the window still unmapped.
    ask_whether_page_keeps(m_view, m_keep_question.get(), [this](bool keeps) {
        m_keep_question.reset();
        cancel_release();  // the answer's deadline
        if (keeps) {
            release_view_later();
        } else {
            destroy_view();
        }
    });
    // A page whose process hangs (stopped, or busy for good) never answers: it keeps nothing.
    // WebKit lets a view's process end by itself, which a hung one never does: it is ended.
    m_release_source = g_timeout_add(
        keep_answer_ms,
        [](gpointer data) -> gboolean {
            auto* window = static_cast<WebWindow*>(data);
            window->m_release_source = 0;
            webkit_web_view_terminate_web_process(window->m_view);
            window->destroy_view();
            return G_SOURCE_REMOVE;
        },
        this);
}

// A release pending is first a timer and then a question to the page with its deadline. The
// answer of a question that is cancelled is never given, so it cannot reach a window or a view
// that has gone.
void WebWindow::cancel_release() {
    if (m_release_source != 0) {
        g_source_remove(std::exchange(m_release_source, 0));
    }
    if (m_keep_question) {
        g_cancellable_cancel(m_keep_question.get());
        m_keep_question.reset();
    }
}

// WebKit renders a view that GTK shows whether X has its window mapped or not, so the overlay,
// shown to GTK for good, would hold full-screen buffers from the start. A hidden view's page
// still runs and takes events.
void WebWindow::show_view_while_mapped() {
    if (m_view != nullptr) {
        gtk_widget_set_visible(GTK_WIDGET(m_view), !m_overlay || m_mapped);
    }
}

void WebWindow::deliver(const std::string& event, const Json& payload) {
    // Before its view exists a page has no listeners.
    if (m_view != nullptr) {
        deliver_to_page(m_view, event, payload);
    }
}

}  // namespace shell::gtk
