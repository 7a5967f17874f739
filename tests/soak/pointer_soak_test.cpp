#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "host_env.h"
#include "loopback_peer.h"
#include "overlay.h"
#include "pointer.h"
#include "process_usage.h"
#include "soak_app.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kEvents = 1'000'000;
constexpr std::size_t kReconnects = 10'000;
// Far less than one byte per event or per connection.
constexpr std::size_t kGrowthLimit = 128 * 1024;

constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n\r\n";

// A run of the events an agent's work produces, with the stream's blank lines between them.
constexpr std::size_t kBlockEvents = 40 * 5;
static_assert(kEvents % kBlockEvents == 0);

[[nodiscard]] std::string event_block() {
    std::string block;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i * 17);
        block += "data: {\"type\":\"move\",\"x\":" + n + ",\"y\":" + n + ",\"ms\":16}\n\n";
        block += "data: {\"type\":\"click\",\"x\":" + n + ",\"y\":5,\"button\":\"left\"}\r\n\r\n";
        block += "data: {\"type\":\"drag\",\"x\":1,\"y\":2,\"toX\":" + n + ",\"toY\":4}\n\n";
        block += "data: {\"type\":\"scroll\",\"dy\":-120}\n\n";
        block += "data: {\"type\":\"type\",\"label\":\"Typing \\u2026 " + n + "\"}\n\n";
        block += ": keep-alive\n\n";
    }
    return block;
}

// Thrown out of the stream thread's last reconnect wait, which never returns otherwise.
struct EndRun {};

// The native show and hide calls; the delayed hides come from the overlay owner's thread.
class NativeCalls {
  public:
    void add(bool visible) {
        const std::lock_guard lock(m_mutex);
        ++(visible ? m_shows : m_hides);
        m_visible = visible;
        m_changed.notify_all();
    }
    // Waits until the last call has hidden the overlay.
    [[nodiscard]] bool wait_until_hidden() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_visible == false; });
    }
    [[nodiscard]] std::uint64_t shows() {
        const std::lock_guard lock(m_mutex);
        return m_shows;
    }
    [[nodiscard]] std::uint64_t hides() {
        const std::lock_guard lock(m_mutex);
        return m_hides;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_shows = 0;
    std::uint64_t m_hides = 0;
    std::optional<bool> m_visible;
};

}  // namespace

// The relay's whole road: the daemon's stream through the line reader, the line rules, the
// conversion of each point with its main-thread queries, and the emission to the overlay's page.
TEST(PointerStreamSoak, AMillionEventsAndTenThousandReconnectsKeepMemoryFlat) {
    one_heap_arena();
    TestHome home;
    SoakApp soak;
    // Only the stream thread waits 2 s, before it reconnects; its last wait ends the run.
    std::atomic<std::size_t> reconnects{0};
    HostEnv env;
    env.clock = std::make_shared<FakeClock>(
        [&](std::chrono::milliseconds duration) {
            if (duration == 2000ms && ++reconnects == kReconnects) {
                throw EndRun{};
            }
        },
        FakeClock::Record::nothing);
    NativeCalls native_calls;
    env.set_native_visible = [&](shell::NativeWindowHandle, bool visible) {
        native_calls.add(visible);
    };

    const std::string block = event_block();
    std::atomic<std::size_t> heap_warm{0};
    std::atomic<std::size_t> heap_after_events{0};
    std::atomic<std::uint64_t> connections{0};
    auto peer = LoopbackPeer::start([&](LoopbackPeer::Connection& connection) {
        const std::uint64_t index = connections++;
        if (index == 0) {
            // The long run first, on one connection.
            connection.send(kStreamHead);
            for (std::size_t sent = 0; sent < kEvents; sent += kBlockEvents) {
                if (sent == kEvents / 10) {
                    heap_warm = heap_in_use();
                }
                if (!connection.send(block)) {
                    break;
                }
            }
        } else {
            if (index == 1) {
                // The host has handled every event of the long run: it has come back.
                heap_after_events = heap_in_use();
            }
            connection.send(std::string(kStreamHead) +
                            "data: {\"type\":\"show\",\"who\":\"Agent\"}\r\n\r\n"
                            "data: {\"type\":\"hide\"}\r\n\r\n");
        }
        return LoopbackPeer::End::close;
    });
    ASSERT_TRUE(peer.has_value()) << peer.error();
    home.write_descriptor((*peer)->port(), "soak");
    const std::size_t descriptors_before = open_descriptors();

    std::optional<OverlayVisibility> visibility(std::in_place, soak.app(), env);
    std::thread stream([&] {
        try {
            run_pointer_stream(soak.app(), env, *visibility, {});
        } catch (const EndRun&) {
        }
    });
    stream.join();
    // Each "show" shows the overlay at once; each "hide" hides it 400 ms later unless the next
    // connection's "show" came first, and the last one does.
    EXPECT_TRUE(native_calls.wait_until_hidden());
    visibility.reset();
    EXPECT_EQ(native_calls.shows(), kReconnects - 1);
    EXPECT_GE(native_calls.hides(), 1u);
    EXPECT_LE(native_calls.hides(), kReconnects - 1);
    ASSERT_TRUE(soak.backend().inner().flush());
    const std::size_t heap_at_end = heap_in_use();

    RecordProperty("heap_warm", std::to_string(heap_warm.load()));
    RecordProperty("heap_after_events", std::to_string(heap_after_events.load()));
    RecordProperty("heap_at_end", std::to_string(heap_at_end));
    EXPECT_EQ(reconnects.load(), kReconnects);
    EXPECT_EQ(connections.load(), kReconnects);
    // Every event reaches the page, once.
    EXPECT_EQ(soak.backend().counts()->deliveries.load(), kEvents + 2 * (kReconnects - 1));
    EXPECT_EQ(open_descriptors(), descriptors_before);
    EXPECT_LT(heap_after_events.load(), heap_warm.load() + kGrowthLimit)
        << "grew over " << kEvents << " events";
    EXPECT_LT(heap_at_end, heap_after_events.load() + kGrowthLimit)
        << "grew over " << kReconnects << " reconnects";
}
