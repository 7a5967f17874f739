// Time from the daemon's write of a pointer event to the overlay page's listener, on the GTK
// backend in a real X session (run it in tests/e2e/xsession.py's session), at 60 and at 1,000
// events a second; prints one line per rate and exits 1 unless every event came back.
//
// The program's own configuration, with one page changed: the overlay's page only listens for
// "pointer" and reports each event with the time it came, and the host notes when the report
// arrives. The loopback peer stamps each event with CLOCK_REALTIME in microseconds ("sent", which
// the relay passes through); the page takes performance.timeOrigin + performance.now(). WebKitGTK
// 2.50 keeps that sum on the wall clock: sampled for 300 ms it equalled Date.now() or was 1 below
// it, and a value read right at one of its steps reached the host 0.4 ms later at the least by
// CLOCK_REALTIME. But timeOrigin and now() both come in whole milliseconds (WebKit coarsens them
// for pages that are not cross-origin isolated), so the page's time reads 0 to 2 ms early: the
// figure to the listener is that much low, a single event's may even be negative. The figure back
// to the host is exact and bounds it from above.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <app_context.h>
#include <embed.h>
#include <fake_clock.h>
#include <host_env.h>
#include <loopback_peer.h>
#include <pointer.h>
#include <shell/app.h>
#include <test_home.h>
#include "gtk/gtk_backend.h"

#include "pointer_rates.h"
#include "stats.h"

namespace {

using namespace std::chrono_literals;

// An upper bound for the web process to load the page, and for a rate's last reports to come.
constexpr auto patience = 20s;

struct EndRun {};

constexpr std::string_view bench_page = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script src="relay_bench.js"></script></body></html>
)";

constexpr std::string_view bench_script = R"('use strict';
(async () => {
  await window.bridge.listen('pointer', (payload) => {
    window.bridge.invoke('bench_event',
      { sent: payload.sent, received: performance.timeOrigin + performance.now() });
  });
  await window.bridge.invoke('bench_ready', {});
})();
)";

// The wall clock, CLOCK_REALTIME on Linux, in microseconds.
[[nodiscard]] std::int64_t realtime_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Sample {
    double to_listener_ms;
    double to_host_ms;
};

// What the page reported, from the main thread to the relay's and the benchmark's.
class Reports {
  public:
    void add(Sample sample) {
        {
            const std::lock_guard lock(m_mutex);
            m_samples.push_back(sample);
        }
        m_changed.notify_all();
    }
    void set_ready() {
        {
            const std::lock_guard lock(m_mutex);
            m_ready = true;
        }
        m_changed.notify_all();
    }
    [[nodiscard]] bool wait_ready(std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_ready; });
    }
    // Waits until `count` samples have come, or `patience` has passed, and takes them.
    [[nodiscard]] std::vector<Sample> take(std::size_t count) {
        std::unique_lock lock(m_mutex);
        (void)m_changed.wait_for(lock, patience, [&] { return m_samples.size() >= count; });
        return std::exchange(m_samples, {});
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Sample> m_samples;
    bool m_ready = false;
};

[[nodiscard]] std::optional<Sample> sample_of(const shell::Json& args, std::int64_t arrived_us) {
    if (!args.is_object() || !args.contains("sent") || !args.contains("received") ||
        !args["sent"].is_number() || !args["received"].is_number()) {
        return std::nullopt;
    }
    const double sent_us = args["sent"].get<double>();
    return Sample{.to_listener_ms = args["received"].get<double>() - sent_us / 1e3,
                  .to_host_ms = (static_cast<double>(arrived_us) - sent_us) / 1e3};
}

// The program's configuration with the bench page as the overlay's; `storage` holds the Brotli
// streams that the page table points into.
[[nodiscard]] std::optional<shell::Context> bench_context(
    std::vector<embed_pages::Bytes>& storage) {
    shell::Context context = build_app_context(embedded_page_table());
    auto brotli =
        [&storage](std::string_view text) -> std::optional<std::span<const std::uint8_t>> {
        auto bytes = embed_pages::brotli_compress(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        if (!bytes) {
            return std::nullopt;
        }
        return storage.emplace_back(std::move(*bytes));
    };
    storage.reserve(2);
    const auto page = brotli(bench_page);
    const auto script = brotli(bench_script);
    if (!page || !script) {
        return std::nullopt;
    }
    for (shell::PageEntry& entry : context.pages.entries) {
        if (entry.key == "/pointer.html") {
            entry.brotli = *page;
        }
    }
    context.pages.entries.push_back({"/relay_bench.js", *script});
    return context;
}

}  // namespace

int main() {
    int connection_index = 0;
    auto peer = LoopbackPeer::start([&connection_index](LoopbackPeer::Connection& connection) {
        return serve_pointer_rate(connection, connection_index, realtime_us);
    });
    if (!peer) {
        std::printf("pointer relay, GTK backend: no loopback peer: %s\n", peer.error().c_str());
        return 1;
    }
    const TestHome home;
    home.write_descriptor((*peer)->port(), "bench");

    Reports reports;
    std::vector<std::vector<Sample>> by_rate;
    HostEnv env = default_host_env();
    env.clock = std::make_shared<FakeClock>(
        [&](std::chrono::milliseconds duration) {
            if (duration != 2000ms) {
                return;
            }
            // The relay has read and emitted a whole connection; the reports follow.
            by_rate.push_back(reports.take(kRates[by_rate.size()].events));
            if (by_rate.size() == std::size(kRates)) {
                throw EndRun{};
            }
        },
        FakeClock::Record::nothing);

    shell::Builder builder(shell::gtk::make_backend());
    builder.on_command([&reports](const shell::App&, shell::Invocation& call) {
        const std::int64_t arrived_us = realtime_us();
        const shell::Json* args = std::get_if<shell::Json>(&call.payload());
        if (call.command() == "bench_event" && args != nullptr) {
            if (std::optional<Sample> sample = sample_of(*args, arrived_us)) {
                reports.add(*sample);
            }
        } else if (call.command() == "bench_ready") {
            reports.set_ready();
        } else {
            return false;
        }
        call.resolve(nullptr);
        return true;
    });
    std::optional<OverlayVisibility> visibility;
    builder.setup([&env, &visibility](const shell::App& app) -> shell::Status {
        layout_pointer_window(app);
        // Shown as the relay shows it for a "show", so the page runs as a visible one.
        visibility.emplace(app, env);
        visibility->set_pointer_visible(true);
        return {};
    });
    std::vector<embed_pages::Bytes> pages;
    std::optional<shell::Context> context = bench_context(pages);
    if (!context) {
        std::printf("pointer relay, GTK backend: the bench page could not be compressed\n");
        return 1;
    }
    shell::Result<shell::Application> application = builder.build(std::move(*context));
    if (!application) {
        std::printf("pointer relay, GTK backend: %s\n", application.error().c_str());
        return 1;
    }

    const shell::App app = application->handle();
    std::thread bench([&] {
        if (!reports.wait_ready(patience * 3)) {
            std::printf("pointer relay, GTK backend: the overlay's page did not start listening\n");
            app.exit(1);
            return;
        }
        std::thread stream([&] {
            try {
                run_pointer_stream(app, env, *visibility, {});
            } catch (const EndRun&) {
            }
        });
        stream.join();
        bool ok = true;
        for (std::size_t i = 0; i < std::size(kRates); ++i) {
            std::vector<double> to_listener;
            std::vector<double> to_host;
            for (const Sample& sample : by_rate[i]) {
                to_listener.push_back(sample.to_listener_ms);
                to_host.push_back(sample.to_host_ms);
            }
            ok = ok && static_cast<int>(by_rate[i].size()) == kRates[i].events;
            std::printf(
                "pointer relay, GTK backend under Xvfb, %d events/s: write to the page's listener "
                "p50 %.1f ms, p99 %.1f ms, and back to the host p50 %.1f ms, p99 %.1f ms (goal "
                "p99 < 8 ms; %zu of %d events)\n",
                kRates[i].per_second, percentile(to_listener, 0.5), percentile(to_listener, 0.99),
                percentile(to_host, 0.5), percentile(to_host, 0.99), by_rate[i].size(),
                kRates[i].events);
        }
        app.exit(ok ? 0 : 1);
    });
    const int code = application->run([](const shell::App&, const shell::RunEvent&) {});
    bench.join();
    return code;
}
