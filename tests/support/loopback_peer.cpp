#include "loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace {

// Reads errno when called, so it must come right after the failing system call, before anything
// else can change errno.
[[nodiscard]] std::string system_text(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// ASCII-only lowering that does not depend on the C locale; only the header bytes are lowered,
// since the name below is already lower case.
[[nodiscard]] char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of the Content-Length line of a header section; 0 without one.
[[nodiscard]] std::size_t content_length(std::string_view head) {
    // The leading CRLF ties a match to the start of a header line, so the request line never
    // counts as a header.
    constexpr std::string_view name = "\r\ncontent-length:";
    // A plain scan from each offset; the first match wins, so any later Content-Length line is
    // ignored.
    for (std::size_t at = 0; at + name.size() <= head.size(); ++at) {
        bool match = true;
        for (std::size_t i = 0; i < name.size() && match; ++i) {
            match = lower(head[at + i]) == name[i];
        }
        if (match) {
            std::string_view value = head.substr(at + name.size());
            // Skips the spaces after the colon; std::min turns npos (nothing but spaces) into
            // dropping the whole rest. Tabs are not skipped.
            value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
            std::size_t length = 0;
            // from_chars stops at the first non-digit, such as the CR. With no digits or on
            // overflow it leaves length at 0, so "Content-Length: abc" reads as 0.
            std::from_chars(value.data(), value.data() + value.size(), length);
            return length;
        }
    }
    return 0;
}

}  // namespace

std::expected<std::unique_ptr<LoopbackPeer>, std::string> LoopbackPeer::start(Serve serve,
                                                                              Options options) {
    int wake[2];
    // Close-on-exec, like the sockets below, so a process started with exec does not inherit these
    // descriptors.
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        return std::unexpected(system_text("pipe2"));
    }
    // Wrapped at once, so each early return below also releases what was already opened.
    os::FileDescriptor wake_read(wake[0]);
    os::FileDescriptor wake_write(wake[1]);
    os::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) {
        return std::unexpected(system_text("socket"));
    }
    // Accepted connections inherit the listener's receive buffer.
    if (options.receive_window > 0) {
        (void)::setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &options.receive_window,
                           sizeof options.receive_window);
    }
    // Port 0 lets the kernel choose a free port; getsockname then reads back the port it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return std::unexpected(system_text("listen on 127.0.0.1"));
    }
    // Uses new rather than make_unique because the constructor is private.
    return std::unique_ptr<LoopbackPeer>(
        new LoopbackPeer(std::move(listener), std::move(wake_read), std::move(wake_write),
                         ntohs(address.sin_port), std::move(serve), std::move(options)));
}

// m_thread is the last member declared, so every other member is initialised before run() starts
// using them on the new thread.
LoopbackPeer::LoopbackPeer(os::FileDescriptor listener, os::FileDescriptor wake_read,
                           os::FileDescriptor wake_write, std::uint16_t port, Serve serve,
                           Options options)
    : m_listener(std::move(listener)),
      m_wake_read(std::move(wake_read)),
      m_wake_write(std::move(wake_write)),
      m_port(port),
      m_serve(std::move(serve)),
      m_options(std::move(options)),
      m_thread([this] { run(); }) {}

LoopbackPeer::~LoopbackPeer() {
    // Set before the wake byte is written, so a serve function woken through a failed wait or send
    // already sees stopping() as true.
    m_stopping = true;
    // The pipe stays readable from now on, which ends every wait of the serving threads.
    const char byte = 0;
    (void)::write(m_wake_write.get(), &byte, 1);
    // In one-after-another mode the accepting thread also runs each serve function, so this join
    // returns only after the current one has been woken and has finished.
    m_thread.join();
    // The accepting thread has ended, so no connection is added any more.
    for (std::thread& connection : m_connections) {
        // No lock is taken: run(), the only writer of m_connections, has already been joined.
        connection.join();
    }
}

// Polls the target and the wake pipe together. It gives true only when something is ready and the
// wake pipe is not. A timeout, an error other than EINTR, or the wake byte all give false. POLLHUP
// or POLLERR on fd also count as ready.
bool LoopbackPeer::wait_for(int fd, short events, int milliseconds) const {
    pollfd fds[2] = {{.fd = fd, .events = events, .revents = 0},
                     {.fd = m_wake_read.get(), .events = POLLIN, .revents = 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, milliseconds);
        // A signal restarts the poll with the full timeout, so a finite wait can last longer than
        // asked.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0 && fds[1].revents == 0;
    }
}

void LoopbackPeer::run() {
    std::size_t index = 0;
    while (wait_for(m_listener.get(), POLLIN, -1)) {
        os::FileDescriptor fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // A failed accept is skipped and the loop waits again; no index is used up by it.
        if (fd.get() < 0) {
            continue;
        }
        // Runs before the Connection exists and before any request is read, so a listener such as
        // TestServer can prepare its state for this index first.
        if (m_options.on_accept) {
            m_options.on_accept(index);
        }
        Connection connection(*this, std::move(fd), index++);
        // Each thread is kept under m_mutex and joined only by the destructor, so finished threads
        // stay in the vector until then.
        if (m_options.side_by_side) {
            const std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, connection = std::move(connection)]() mutable {
                serve(std::move(connection));
            });
        } else {
            // Inline, no further connection is accepted until this serve returns; later clients
            // wait in the listen backlog.
            serve(std::move(connection));
        }
    }
}

void LoopbackPeer::serve(Connection connection) {
    // A request that did not arrive whole, because the client went or the peer is stopping, is
    // neither served nor counted in served().
    if (m_options.read_first && !connection.read()) {
        return;
    }
    const End end = m_serve(connection);
    ++m_served;
    // A socket taken out with Connection::take() has fd -1 and is left alone. SO_LINGER with a
    // zero time makes the later close send a reset instead of an orderly end.
    if (end == End::reset && connection.m_fd.get() >= 0) {
        const linger abortive{.l_onoff = 1, .l_linger = 0};
        (void)::setsockopt(connection.m_fd.get(), SOL_SOCKET, SO_LINGER, &abortive,
                           sizeof abortive);
    }
}

bool LoopbackPeer::Connection::read() {
    // Unknown until the blank line that ends the header section has arrived; from then on it is
    // the header bytes plus the Content-Length body.
    std::optional<std::size_t> total;
    char buffer[16384];
    // Example: a head ending at offset 100 with Content-Length: 5 gives a total of 100 + 4 + 5 =
    // 109, and reading stops once 109 bytes are held. Bytes past the total from the same recv stay
    // in m_request.
    while (!total || m_request.size() < *total) {
        if (!m_peer.wait_for(m_fd.get(), POLLIN, -1)) {
            return false;
        }
        const ssize_t received = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 is the client's orderly end; request() then keeps what came so far.
        if (received <= 0) {
            return false;
        }
        m_request.append(buffer, static_cast<std::size_t>(received));
        // Searches the whole buffer again after every recv, so a terminator split across two reads
        // is still found.
        if (const std::size_t end = m_request.find("\r\n\r\n");
            !total && end != std::string::npos) {
            total = end + 4 + content_length(std::string_view(m_request).substr(0, end));
        }
    }
    return true;
}

bool LoopbackPeer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Waits for room first and then sends without blocking. A full buffer never holds the
        // thread past a stop, because EAGAIN only leads back to the wait.
        if (!m_peer.wait_for(m_fd.get(), POLLOUT, -1)) {
            return false;
        }
        const ssize_t sent =
            ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool LoopbackPeer::Connection::wait_for_close(int milliseconds) {
    char byte;
    // The client counts as gone when the socket is readable and recv then gives 0 (end) or an
    // error (reset). A byte of data counts as not gone, and that byte is consumed. A timeout or a
    // stop also gives false.
    return m_peer.wait_for(m_fd.get(), POLLIN, milliseconds) &&
           ::recv(m_fd.get(), &byte, 1, MSG_DONTWAIT) <= 0;
}

bool LoopbackPeer::Connection::stopping() const {
    return m_peer.m_stopping.load();
}

os::FileDescriptor LoopbackPeer::Connection::take() {
    // Leaves -1 behind, which serve() checks before it sets the linger, so a taken socket is never
    // reset by the peer.
    return std::exchange(m_fd, os::FileDescriptor(-1));
}

// Unlike Connection::send, this blocks in send and cannot be woken when a LoopbackPeer stops.
// TestServer uses it on held sockets taken out of the peer.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Content-Length counts the body's bytes, so a body of {} gives Content-Length: 2. Connection:
// close tells the client the stream ends after this answer.
std::string json_http_answer(std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}
