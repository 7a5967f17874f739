// The daemon's answer to call_daemon, byte for byte: a loopback peer sends the input as the
// answer to the real request on a real connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <daemon_client.h>
#include <loopback_peer.h>
#include <os/json.h>
#include <test_home.h>

namespace {

class Harness {
  public:
    Harness() {
        auto peer = LoopbackPeer::start([this](LoopbackPeer::Connection& connection) {
            const std::lock_guard lock(m_mutex);
            connection.send(m_answer);
            return LoopbackPeer::End::close;
        });
        if (!peer) {
            std::cerr << peer.error() << "\n";
            std::abort();
        }
        m_peer = std::move(*peer);
        m_home.write_descriptor(m_peer->port(), "peer");
    }

    void set_answer(std::string answer) {
        const std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }

  private:
    std::mutex m_mutex;
    std::string m_answer;
    std::unique_ptr<LoopbackPeer> m_peer;
    TestHome m_home;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness& harness = *new Harness;
    harness.set_answer(std::string(reinterpret_cast<const char*>(data), size));
    // The peer always ends the stream, so a wait that runs out is a fault of the reader.
    const auto result = call_daemon("GET", "/status", nullptr,
                                    CallOptions{.receive_timeout = std::chrono::seconds(5)});
    if (result) {
        // A value from outside can always be written out and read back.
        const auto again = os::parse_json(result->dump());
        if (!again || *again != *result) {
            std::abort();
        }
    } else if (result.error().find("timed out") != std::string::npos ||
               result.error().find("temporarily unavailable") != std::string::npos) {
        std::cerr << "the answer reader waited for bytes that never come: " << result.error()
                  << "\n";
        std::abort();
    }
    return 0;
}
