#pragma once

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>

#include <loopback_peer.h>

// The pointer streams both relay benchmarks send: one connection per rate.
struct Rate {
    int per_second;
    int events;
};
inline constexpr Rate kRates[] = {{60, 600}, {1000, 5000}};

// Serves connection number `index` (counting up) with its rate's "move" events, each stamped
// with `stamp()` as "sent", then closes it; a connection past the last rate is closed at once.
template <class Stamp>
[[nodiscard]] LoopbackPeer::End serve_pointer_rate(LoopbackPeer::Connection& connection, int& index,
                                                   Stamp stamp) {
    if (index >= static_cast<int>(std::size(kRates))) {
        return LoopbackPeer::End::close;
    }
    const Rate rate = kRates[index++];
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
    const auto period = std::chrono::nanoseconds(std::chrono::seconds(1)) / rate.per_second;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < rate.events && !connection.stopping(); ++i) {
        std::this_thread::sleep_until(next);
        next += period;
        connection.send("data: {\"type\":\"move\",\"x\":" + std::to_string(i % 1920) +
                        ",\"y\":540,\"ms\":16,\"sent\":" + std::to_string(stamp()) + "}\n\n");
    }
    return LoopbackPeer::End::close;
}
