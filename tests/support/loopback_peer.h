#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <os/file_descriptor.h>

// The loopback HTTP peer of the tests, benchmarks and fuzz targets. It listens on 127.0.0.1 at
// a free port, reads each request (its header section, then Content-Length body bytes) and
// hands the connection to the serve function, which answers and says how the connection ends.
class LoopbackPeer {
  public:
    class Connection {
      public:
        // The accepted connections before this one.
        [[nodiscard]] std::size_t index() const { return m_index; }
        // The request's bytes: all of it, or what came before the client stopped sending.
        [[nodiscard]] std::string_view request() const { return m_request; }
        // Reads the request, when the peer does not read it first; gives whether it came whole.
        bool read();
        // Writes all of `bytes`; false once the client has gone or the peer is stopping.
        bool send(std::string_view bytes);
        // Waits up to `milliseconds` for the client to go; gives whether it went.
        bool wait_for_close(int milliseconds);
        [[nodiscard]] bool stopping() const;
        // Takes the socket out of the peer's hands, to keep it open after the serve function.
        [[nodiscard]] os::FileDescriptor take();

      private:
        friend class LoopbackPeer;
        Connection(const LoopbackPeer& peer, os::FileDescriptor fd, std::size_t index)
            : m_peer(peer), m_fd(std::move(fd)), m_index(index) {}

        const LoopbackPeer& m_peer;
        os::FileDescriptor m_fd;
        std::size_t m_index;
        std::string m_request;
    };

    enum class End {
        close,  // an orderly end of the stream
        reset,  // an abortive close: the client's next read fails with ECONNRESET
    };
    using Serve = std::function<End(Connection&)>;

    struct Options {
        // One thread serves the connections one after another, so that nothing piles up per
        // connection however many there are; side by side, each has a thread of its own, for
        // a stream that stays open while other requests come.
        bool side_by_side = false;
        // Whether the request is read before the serve function runs; without, the serve
        // function reads it (or not) with Connection::read().
        bool read_first = true;
        // The receive buffer of every connection in bytes; 0 keeps the system's.
        int receive_window = 0;
        // Runs on the accepting thread as each connection comes, in their order.
        std::function<void(std::size_t index)> on_accept;
    };

    // Serves each connection with `serve` until the peer goes.
    [[nodiscard]] static std::expected<std::unique_ptr<LoopbackPeer>, std::string> start(
        Serve serve, Options options);
    [[nodiscard]] static std::expected<std::unique_ptr<LoopbackPeer>, std::string> start(
        Serve serve) {
        return start(std::move(serve), Options{});
    }

    // Stops accepting, wakes every serve function that waits or sends, and joins the threads.
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // Connections whose request was read and served so far.
    [[nodiscard]] std::uint64_t served() const { return m_served.load(); }

  private:
    LoopbackPeer(os::FileDescriptor listener, os::FileDescriptor wake_read,
                 os::FileDescriptor wake_write, std::uint16_t port, Serve serve, Options options);

    void run();
    void serve(Connection connection);
    // Waits until `fd` has something to read (or `events`); false once stopping or after
    // `milliseconds` (-1: no limit).
    [[nodiscard]] bool wait_for(int fd, short events, int milliseconds) const;

    os::FileDescriptor m_listener;
    os::FileDescriptor m_wake_read;
    os::FileDescriptor m_wake_write;
    std::uint16_t m_port;
    Serve m_serve;
    Options m_options;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_served{0};
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;  // side by side
    std::thread m_thread;
};

// Writes all of `bytes` on a socket, blocking; false once the other end has gone.
bool send_all(int fd, std::string_view bytes);

// An HTTP/1.1 answer with a JSON body, as the daemon sends it.
[[nodiscard]] std::string json_http_answer(std::string_view body);
