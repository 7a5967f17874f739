#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glib_ptr.h"
#include "main_queue.h"
#include "shell/backend.h"
#include "user_time.h"
#include "webview.h"

namespace shell::gtk {

// One configured window with its webview. Positions and sizes are physical pixels; GTK's are
// logical, physical / scale with X11's integer scale factor.
//
// A window that is undecorated, kept on top, off the taskbar and not focused when shown (an
// overlay) is made override-redirect: X11 window managers honour neither an empty input shape
// nor "never activate" on the windows they manage. Such a window is also shown and hidden by
// mapping it directly, so that the owner may map and unmap it through a connection of its own;
// GTK considers it shown for good, which keeps it laid out and drawn. Its view is made when the
// window maps and destroyed once it has stayed unmapped a while and its page shows nothing that a
// new page would not, so that what its page drew, and the web process that drew it, go between
// the times it shows.
class WebWindow {
  public:
    struct Setup {
        BackendEvents* events = nullptr;
        std::shared_ptr<MainQueue> queue;
        std::function<void()> on_web_process_ended;  // see WebViewSetup
        UserTime* user_time = nullptr;               // shown and focused at its latest time
        std::function<void()> on_map;                // each time the X server maps the window
    };

    // The window, hidden unless the configuration says visible. It has no view until
    // load_page() makes one: starting WebKit takes a large part of a second.
    [[nodiscard]] static std::unique_ptr<WebWindow> create(const WindowConfig& config,
                                                           const Setup& setup);
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;
    ~WebWindow();

    void show();
    void hide();
    [[nodiscard]] Status focus();
    void set_position(PhysicalPosition position);
    void set_size(PhysicalSize size);
    void set_ignore_cursor_events(bool ignore);
    void set_focusable(bool focusable);

    [[nodiscard]] bool visible() const;
    [[nodiscard]] PhysicalPosition outer_position() const;
    [[nodiscard]] PhysicalSize outer_size() const;
    [[nodiscard]] PhysicalPosition inner_position() const;
    [[nodiscard]] PhysicalSize inner_size() const;
    [[nodiscard]] int scale_factor() const;
    [[nodiscard]] std::optional<Monitor> monitor() const;
    [[nodiscard]] NativeWindowHandle native_handle() const;

    // Makes the window's view and loads the page into it; once only, unless drop_view() let the
    // view go. An overlay's view waits for the window to map.
    void load_page();
    // Destroys the view, whose web process has ended or whose page failed. With `again` a new
    // one follows at the next load_page() (an overlay's only while it is mapped).
    void drop_view(bool again);
    // Whether an event for a page on its way is kept for it: not for a page given up, nor while
    // an overlay, which has its view only while it shows, is hidden and has none. Asks the X
    // server, since the owner maps the overlay through a connection of its own just before it sends
    // the first event.
    [[nodiscard]] bool keeps_events() const;
    [[nodiscard]] WebKitWebView* view() const { return m_view; }  // null until load_page()
    void deliver(const std::string& event, const Json& payload);

  private:
    WebWindow(const WindowConfig& config, const Setup& setup);
    void connect_events();
    template <class R, class... Args, class Handler>
    void on(const char* signal, Handler handler);
    void report(WindowEventKind kind);
    void show_view_while_mapped();
    void make_view();
    void destroy_view();
    // Overlays: the view follows the window's mapping, kept for a while after an unmap.
    void view_follows_mapping();
    void release_view_later();
    void release_view_unless_kept();
    void cancel_release();
    void release_drawing_memory();
    void move_to_asked_position();
    [[nodiscard]] GdkWindow* gdk_window() const;
    [[nodiscard]] std::optional<Rect> server_rect(bool with_frame) const;

    const std::string m_label;
    const std::string m_address;
    const bool m_overlay;
    const bool m_resizable;
    BackendEvents& m_events;
    UserTime& m_user_time;
    std::function<void()> m_on_map;
    GtkWidget* m_window = nullptr;
    WebViewSetup m_view_setup;
    WebKitWebView* m_view = nullptr;
    bool m_page_wanted = false;  // load_page() was called and the page not given up
    guint m_release_source = 0;  // overlays: the linger, or the deadline of the question, if any
    GObjectPtr<GCancellable> m_keep_question;  // overlays: the page asked whether it keeps
    // An overlay unmapped for this long loses its view unless its page keeps it; a session that
    // shows it again sooner keeps it anyway. A page that keeps is asked again after as long.
    static constexpr guint view_linger_ms = 5000;
    // How long the page has to say whether it keeps; no answer counts as keeping nothing.
    static constexpr guint keep_answer_ms = 1000;
    bool m_mapped = false;           // as the X server last reported
    bool m_overlay_visible = false;  // overlays only: shown by us or seen mapped, whichever last
    bool m_present_on_map = false;
    std::optional<PhysicalPosition> m_asked_position;  // the last set_position(), exact
    std::optional<GdkRectangle> m_configured;          // the last geometry reported by the server
    std::vector<gulong> m_handlers;
};

}  // namespace shell::gtk
