#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <os/file_descriptor.h>

// A loopback HTTP peer for long runs, fuzzing and benchmarks. One thread serves the connections
// one after another, so that nothing piles up per connection however many there are: it reads a
// request (its header section, then Content-Length body bytes) and hands it to the serve
// function, which answers and says how the connection ends.
class LoopbackPeer {
  public:
    class Connection {
      public:
        [[nodiscard]] std::string_view request() const { return m_request; }
        // Writes all of `bytes`; false once the client has gone or the peer is stopping.
        bool send(std::string_view bytes);
        // Waits up to `milliseconds` for the client to go; gives whether it went.
        bool wait_for_close(int milliseconds);
        [[nodiscard]] bool stopping() const;

      private:
        friend class LoopbackPeer;
        Connection(const LoopbackPeer& peer, int fd, std::string request)
            : m_peer(peer), m_fd(fd), m_request(std::move(request)) {}

        const LoopbackPeer& m_peer;
        int m_fd;
        std::string m_request;
    };

    enum class End {
        close,  // an orderly end of the stream
        reset,  // an abortive close: the client's next read fails with ECONNRESET
    };
    using Serve = std::function<End(Connection&)>;

    // Listens on 127.0.0.1 at a free port and serves each connection with `serve`, on a thread
    // of its own, until the peer goes.
    [[nodiscard]] static std::expected<std::unique_ptr<LoopbackPeer>, std::string> start(
        Serve serve);

    // Stops accepting, wakes a serve function that waits or sends, and joins the thread.
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // Connections whose request was read and served so far.
    [[nodiscard]] std::uint64_t served() const { return m_served.load(); }

  private:
    LoopbackPeer(os::FileDescriptor listener, os::FileDescriptor wake_read,
                 os::FileDescriptor wake_write, std::uint16_t port, Serve serve);

    void run();
    // Waits until `fd` has something to read (or `events`); false once stopping or after
    // `milliseconds` (-1: no limit).
    [[nodiscard]] bool wait_for(int fd, short events, int milliseconds) const;
    [[nodiscard]] std::optional<std::string> read_request(int fd) const;

    os::FileDescriptor m_listener;
    os::FileDescriptor m_wake_read;
    os::FileDescriptor m_wake_write;
    std::uint16_t m_port;
    Serve m_serve;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_served{0};
    std::thread m_thread;
};

// A temporary HOME whose local-api.json names the peer at `port`, for the programs that are not
// tests (the benchmark, the fuzz targets). It is HOME until the value goes, and then removed.
class PeerHome {
  public:
    explicit PeerHome(std::uint16_t port, std::string_view token = "peer");
    ~PeerHome();
    PeerHome(const PeerHome&) = delete;
    PeerHome& operator=(const PeerHome&) = delete;

  private:
    std::filesystem::path m_home;
};

// An HTTP/1.1 answer with a JSON body, as the daemon sends it.
[[nodiscard]] std::string json_http_answer(std::string_view body);
