#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "daemon_client.h"
#include "loopback_peer.h"
#include "process_usage.h"
#include "test_server.h"

namespace {

constexpr std::size_t kCalls = 100'000;
constexpr std::size_t kWarmUp = 10'000;
constexpr std::size_t kGrowthLimit = 64 * 1024;

}  // namespace

// The poller's request, a hundred thousand times, each on a connection of its own. The test
// daemon in Python serves a few hundred requests a second; the loopback peer serves them as fast
// as the client asks.
TEST(CallDaemonSoak, AHundredThousandCallsLeaveNoDescriptorAndNoMemoryBehind) {
    one_heap_arena();
    TestHome home;
    const std::string report =
        R"({"state":"working","activity":[{"id":"a1","kind":"command","what":"npm test",)"
        R"("since":"2024-05-01T10:00:00Z"}],"name":"Test computer","server":"wss://relay",)"
        R"("version":"1.2.3","updating":false,"pausedUntil":null})";
    const std::string answer = json_http_answer(report);
    auto peer = LoopbackPeer::start([&](LoopbackPeer::Connection& connection) {
        connection.send(answer);
        return LoopbackPeer::End::close;
    });
    ASSERT_TRUE(peer.has_value()) << peer.error();
    home.write_descriptor((*peer)->port(), "soak");
    const nlohmann::json expected = nlohmann::json::parse(report);

    const std::size_t descriptors_before = open_descriptors();
    std::size_t heap_warm = 0;
    std::size_t failures = 0;
    for (std::size_t i = 0; i < kCalls; ++i) {
        if (i == kWarmUp) {
            heap_warm = heap_in_use();
        }
        const auto result = call_daemon("GET", "/status", nullptr);
        if (!result || *result != expected) {
            if (++failures == 1) {
                ADD_FAILURE() << "call " << i << ": " << (result ? result->dump() : result.error());
            }
        }
    }
    const std::size_t heap_at_end = heap_in_use();
    RecordProperty("heap_warm", std::to_string(heap_warm));
    RecordProperty("heap_at_end", std::to_string(heap_at_end));

    EXPECT_EQ(failures, 0u);
    // The peer runs in this process and may still be closing its side of the last connection
    // when the call has read its answer; a leak of the client's would not go away.
    for (int i = 0; i < 100 && open_descriptors() != descriptors_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(open_descriptors(), descriptors_before);
    EXPECT_LT(heap_at_end, heap_warm + kGrowthLimit);
}
