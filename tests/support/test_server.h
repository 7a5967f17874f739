#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <os/file_descriptor.h>

#include "loopback_peer.h"
#include "test_home.h"

// What the server does with one connection, in the order connections are accepted.
struct ScriptedAnswer {
    enum class Then {
        close,                // send the bytes, then end the stream
        reset,                // send the bytes, then reset the connection
        hold,                 // send the bytes and keep the connection for send() and close_held()
        reset_before_reading  // reset as the request begins, reading no more, sending nothing
    };
    std::string bytes;
    Then then = Then::close;
};

// The loopback peer with scripted answers, for tests that check the exact bytes of each
// request: each connection, on a thread of its own, gets the next scripted answer; a connection
// with no answer left is closed after its request.
class TestServer {
  public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    [[nodiscard]] std::uint16_t port() const;

    void push_answer(ScriptedAnswer answer);
    void push_answer(std::string bytes, ScriptedAnswer::Then then = ScriptedAnswer::Then::close) {
        push_answer(ScriptedAnswer{.bytes = std::move(bytes), .then = then});
    }

    // The bytes of the index-th connection's request, once it has come in whole or the peer
    // stopped sending; none when it has not come within a few seconds.
    [[nodiscard]] std::optional<std::string> request(std::size_t index = 0);
    [[nodiscard]] std::size_t connection_count();

    // Sends more on the most recently held connection; ends every held connection.
    void send(std::string_view bytes);
    void close_held();

  private:
    struct Connection {
        std::optional<ScriptedAnswer> answer;  // taken when the connection was accepted
        std::optional<std::string> request;
    };

    void accept(std::size_t index);
    LoopbackPeer::End serve(LoopbackPeer::Connection& connection);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ScriptedAnswer> m_answers;
    std::vector<Connection> m_connections;
    std::vector<os::FileDescriptor> m_held;
    // Last, so that it goes first and no serving thread outlives the state above.
    std::unique_ptr<LoopbackPeer> m_peer;
};
