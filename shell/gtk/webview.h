#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "main_queue.h"
#include "shell/backend.h"

namespace shell::gtk {

struct WebViewSetup {
    std::string label;  // of the window that shows the view
    std::array<std::uint8_t, 4> background_rgba{255, 255, 255, 255};
    BackendEvents* events = nullptr;
    std::shared_ptr<MainQueue> queue;  // where page calls are answered
    // An opaque page is drawn without hardware acceleration: it has nothing underneath to
    // repaint, and WebKit's accelerated surfaces cost tens of megabytes in each process. A
    // translucent page keeps it, since without it a moving part leaves trails.
    bool opaque = true;
    // Called on the main thread when the view's web process has ended other than by our
    // request (a crash, the OOM killer), or its page failed to load: the view stays blank until
    // it is made again.
    std::function<void()> on_web_process_ended;
};

// A webview with the bridge scripts, the message channel to the shell and navigation kept
// within our origin, in a web process of its own. It has a user-content manager of its own, since a
// script message carries no sender: the manager tells the window, the view's address tells the
// page.
[[nodiscard]] WebKitWebView* create_webview(const WebViewSetup& setup);

// Calls the page's delivery function with the event and its payload.
void deliver_to_page(WebKitWebView* view, const std::string& event, const Json& payload);

// Asks the page whether it shows something that a page loaded anew would not (what it gave the
// bridge's keepWhileHidden says). `answer` gets false when the page cannot say, and is not called
// once `cancellable` is cancelled. A page whose process hangs never answers: the caller sets the
// deadline and cancels.
void ask_whether_page_keeps(WebKitWebView* view, GCancellable* cancellable,
                            std::function<void(bool)> answer);

}  // namespace shell::gtk
