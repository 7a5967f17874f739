#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "loopback_peer.h"
#include "status.h"
#include "test_server.h"
#include "tray_app.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kCommandRounds = 60;

constexpr std::string_view kReport = R"({"state":"idle","activity":[]})";

// One way for the daemon to answer, and how the connection then ends.
struct Fault {
    const char* name;
    std::string bytes;
    LoopbackPeer::End end = LoopbackPeer::End::close;
    int stall_ms = 0;  // waits this long before it answers
};

[[nodiscard]] std::vector<Fault> faults() {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    return {
        {"good", json_http_answer(kReport)},
        {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 no HTTP at all"},
        {"half header", head + "Content-Len"},
        {"half body", head + "Content-Length: 100\r\n\r\n{\"state\":\"id"},
        {"reset after the header", head + "Content-Length: 30\r\n\r\n", LoopbackPeer::End::reset},
        {"reset before answering", "", LoopbackPeer::End::reset},
        {"stall, then nothing", "", LoopbackPeer::End::close, 50},
        {"stall, then the answer", json_http_answer(kReport), LoopbackPeer::End::close, 50},
        {"not JSON", json_http_answer("<html>502 Bad Gateway</html>")},
        {"error object", json_http_answer(R"({"error":"quillod is updating"})")},
        {"header not UTF-8", head + "X-Name: \xc3\x28\r\nContent-Length: 2\r\n\r\n{}"},
    };
}

// The texts a page may see from these answers: the reader's own, the system's text of a reset
// connection, the JSON reader's, and the daemon's own error.
[[nodiscard]] bool is_failure_text(const std::string& text) {
    return text == "quillod's answer was cut short" || text == "failed to fill whole buffer" ||
           text == "stream did not contain valid UTF-8" || text == "quillod is updating" ||
           text.ends_with("(os error 104)") || text.ends_with("(os error 32)") ||
           text.find(" at line 1 column ") != std::string::npos;
}

struct EndPolling {};

}  // namespace

// The daemon misbehaves in every way, over and over, while the status poller runs and the panel
// keeps calling: nothing stops, nothing hangs, and every failure reaches the page as a text.
TEST(DaemonFaultsSoak, PollerAndCommandsKeepWorkingThroughEveryKindOfBrokenAnswer) {
    TestHome home;
    TrayApp tray;
    const std::vector<Fault> kinds = faults();
    std::atomic<std::uint64_t> connections{0};
    auto peer = LoopbackPeer::start([&](LoopbackPeer::Connection& connection) {
        const Fault& fault = kinds[connections++ % kinds.size()];
        if (fault.stall_ms > 0 && connection.wait_for_close(fault.stall_ms)) {
            return LoopbackPeer::End::close;
        }
        connection.send(fault.bytes);
        return fault.end;
    });
    ASSERT_TRUE(peer.has_value()) << peer.error();
    home.write_descriptor((*peer)->port(), "soak");

    std::atomic<bool> stop_polling{false};
    std::atomic<std::size_t> polls{0};
    FakeClock poll_clock(
        [&](std::chrono::milliseconds) {
            ++polls;
            if (stop_polling) {
                throw EndPolling{};
            }
        },
        FakeClock::Record::nothing);
    std::thread poller([&] {
        try {
            poll_status(tray.app(), poll_clock, {});
        } catch (const EndPolling&) {
        }
    });

    const std::vector<std::pair<std::string, nlohmann::json>> calls{
        {"status", nlohmann::json::object()},
        {"stop_all", nlohmann::json::object()},
        {"quillod_call", {{"method", "GET"}, {"path", "/history?limit=300"}}},
    };
    std::map<std::string, std::size_t> outcomes;
    for (std::size_t round = 0; round < kCommandRounds; ++round) {
        for (const auto& [command, args] : calls) {
            const shell::Result<nlohmann::json> answer = tray.call(command, args);
            if (answer) {
                EXPECT_EQ(*answer, nlohmann::json::parse(kReport)) << command;
                ++outcomes["resolved"];
            } else {
                EXPECT_TRUE(is_failure_text(answer.error())) << command << ": " << answer.error();
                ++outcomes[answer.error()];
            }
        }
    }
    stop_polling = true;
    poller.join();
    for (const auto& [outcome, count] : outcomes) {
        RecordProperty(outcome, std::to_string(count));
    }

    // Both kinds of outcome came many times; the poller went on all along.
    EXPECT_GE(outcomes["resolved"], kCommandRounds / 10);
    EXPECT_GE(outcomes.size(), 5u);
    EXPECT_GE(polls.load(), kCommandRounds);
    // Each poll drew a report, the daemon's or the starting one when it failed.
    std::size_t starting = 0;
    for (const nlohmann::json& report : tray.delivered("panel", "status")) {
        ASSERT_TRUE(report.is_object() && report.contains("state")) << report.dump();
        starting += report["state"] == "starting" ? 1 : 0;
    }
    EXPECT_GE(starting, polls.load() / 2);
}
