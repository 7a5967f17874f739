#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What the server does with one connection, in the order connections are accepted.
struct ScriptedAnswer {
    enum class Then {
        close,                // send the bytes, then end the stream
        reset,                // send the bytes, then reset the connection
        hold,                 // send the bytes and keep the connection for send() and close_held()
        reset_before_reading  // reset at once, reading nothing, sending nothing
    };
    std::string bytes;
    Then then = Then::close;
};

// A loopback HTTP peer in the test process. It listens on 127.0.0.1 at a free port, reads each
// request (its header section, then Content-Length body bytes), keeps the exact bytes and answers
// with the next scripted answer; a connection with no answer left is closed after its request.
class TestServer {
  public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }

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
    void accept_loop();
    void serve(int fd, std::size_t index, std::optional<ScriptedAnswer> answer);
    [[nodiscard]] std::string read_request(int fd);
    // Waits until `fd` can be read; false once the server is shutting down.
    [[nodiscard]] bool wait_readable(int fd);

    int m_listen_fd = -1;
    int m_wake_read = -1;
    int m_wake_write = -1;
    std::uint16_t m_port = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ScriptedAnswer> m_answers;
    std::vector<std::optional<std::string>> m_requests;
    std::vector<int> m_held;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

// Sets an environment variable, or unsets it, for the life of the value.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv() { set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) const;

    const char* m_name;
    std::optional<std::string> m_old;
};

// A temporary HOME for one test, with the data folder made in it; the old HOME comes back after.
class TestHome {
  public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    [[nodiscard]] const std::filesystem::path& home() const { return m_home; }
    [[nodiscard]] std::filesystem::path data() const { return m_home / ".quillory"; }

    // Writes local-api.json with exactly these bytes.
    void write_descriptor(std::string_view bytes) const;
    // Writes a valid local-api.json.
    void write_descriptor(std::uint16_t port, std::string_view token) const;

  private:
    std::filesystem::path m_home;
    std::optional<std::string> m_old_home;
};
