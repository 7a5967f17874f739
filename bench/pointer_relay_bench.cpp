/*
 * Times the relay from the moment the peer stamps a pointer event to the moment it reaches the
 * overlay's page on the in-memory SoakApp shell. The peer serves one event stream per rate,
 * stamping "sent" in steady-clock nanoseconds. The payload callback turns each stamp into a
 * latency in microseconds. A 2000 ms wait on the fake clock marks the end of a connection, and the
 * latencies gathered so far are filed under that rate. After the last rate, EndRun unwinds the
 * stream thread, and the function passes only if each rate delivered exactly its event count.
 */
#include "pointer_relay_bench.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fake_clock.h>
#include <host_env.h>
#include <loopback_peer.h>
#include <pointer.h>
#include <soak_app.h>
#include <test_home.h>

#include "pointer_rates.h"
#include "stats.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct EndRun {};

// The same steady clock stamps each event and receives it in one process, so the difference is a
// real elapsed time.
[[nodiscard]] std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
        .count();
}

}  // namespace

bool bench_pointer_relay() {
    std::mutex mutex;
    std::vector<double> latencies;  // microseconds, guarded by mutex
    SoakApp soak([&](const shell::Json& payload) {
        const auto sent = payload.find("sent");
        if (payload.is_object() && sent != payload.end() && sent->is_number_integer()) {
            const std::lock_guard lock(mutex);
            // Nanoseconds to microseconds. Payloads without an integer "sent" are skipped.
            latencies.push_back(static_cast<double>(now_ns() - sent->get<std::int64_t>()) / 1e3);
        }
    });

    // One connection per rate; the stream goes through the whole relay, coordinates included.
    int connection_index = 0;
    auto peer = LoopbackPeer::start([&](LoopbackPeer::Connection& connection) {
        return serve_pointer_rate(connection, connection_index, now_ns);
    });
    if (!peer) {
        std::printf("pointer relay: no loopback peer: %s\n", peer.error().c_str());
        return false;
    }
    const TestHome home;
    home.write_descriptor((*peer)->port(), "bench");

    std::vector<std::vector<double>> by_rate;
    int streams = 0;
    HostEnv env;
    env.set_native_visible = [](shell::NativeWindowHandle, bool) {};
    env.clock = std::make_shared<FakeClock>(
        [&](std::chrono::milliseconds duration) {
            // Other waits of the relay pass through without marking a rate's end.
            if (duration != 2000ms) {
                return;
            }
            // The host has read a whole connection, so every event of that rate has arrived.
            (void)soak.backend().inner().flush();
            const std::lock_guard lock(mutex);
            by_rate.push_back(std::move(latencies));
            // A moved-from vector is only valid, not guaranteed empty, so it is cleared before the
            // next rate's samples.
            latencies.clear();
            if (++streams == static_cast<int>(std::size(kRates))) {
                // Thrown through run_pointer_stream and caught in the stream thread; it is the
                // only way the run ends.
                throw EndRun{};
            }
        },
        FakeClock::Record::nothing);
    OverlayVisibility visibility(soak.app(), env);
    std::thread stream([&] {
        try {
            run_pointer_stream(soak.app(), env, visibility, {});
        } catch (const EndRun&) {
        }
    });
    stream.join();

    bool ok = true;
    for (std::size_t i = 0; i < std::size(kRates); ++i) {
        const std::vector<double>& samples = by_rate[i];
        // The result is true only when every rate delivered all of its events.
        ok = ok && static_cast<int>(samples.size()) == kRates[i].events;
        std::printf(
            "pointer relay, in-memory shell, %d events/s: write to emit p50 %.0f us, p99 %.0f us "
            "(goal p99 < 1000 us; %zu of %d events)\n",
            kRates[i].per_second, percentile(samples, 0.5), percentile(samples, 0.99),
            samples.size(), kRates[i].events);
    }
    return ok;
}
