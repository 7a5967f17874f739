#pragma once

#include <glib-object.h>

#include <utility>

namespace shell::gtk {

// Connects `handler`, a callable taking the signal's arguments without the user data, to
// `signal` of `instance`. The handler is kept on the heap and destroyed with the connection,
// that is when the handler is disconnected or the instance is finalized.
template <class R, class... Args, class Handler>
gulong connect_signal(gpointer instance, const char* signal, Handler handler) {
    auto* heap = new Handler(std::move(handler));
    auto trampoline =
        +[](Args... args, gpointer data) -> R { return (*static_cast<Handler*>(data))(args...); };
    auto destroy = +[](gpointer data, GClosure*) { delete static_cast<Handler*>(data); };
    return g_signal_connect_data(instance, signal, G_CALLBACK(trampoline), heap, destroy,
                                 GConnectFlags{});
}

}  // namespace shell::gtk
