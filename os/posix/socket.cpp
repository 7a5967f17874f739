#include "os/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <optional>

#include "os/error.h"
#include "socket_table.h"

namespace os {
namespace {

using EndOrError = std::expected<tcp_table::End, std::string>;

// One end of the connection, from getsockname or getpeername.
template <class GetName>
[[nodiscard]] EndOrError socket_end(int fd, GetName get_name) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (get_name(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    if (address.ss_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &ipv4.sin_addr, 4);
        return tcp_table::ipv4_end(bytes, ntohs(ipv4.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
        tcp_table::End end{.port = ntohs(ipv6.sin6_port)};
        std::memcpy(end.address.data(), &ipv6.sin6_addr, 16);
        return end;
    }
    return std::unexpected(os_error_text(EAFNOSUPPORT));
}

// The owner of the socket with these ends in one of the kernel's tables, read a piece at a time
// so that a large table is neither held whole nor read past the entry. A missing table has no
// entries: without IPv6 there is no tcp6.
[[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> owner_in(
    const char* path, const tcp_table::End& local, const tcp_table::End& remote) {
    int fd = -1;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(os_error_text(errno));
    }
    const FileDescriptor file(fd);
    std::string lines;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(os_error_text(errno));
        }
        lines.append(chunk, static_cast<std::size_t>(got));
        // Whole lines only, but the last one, which may lack its line end, at the end.
        std::size_t whole = lines.size();
        if (got > 0) {
            const std::size_t last_end = lines.rfind('\n');
            whole = last_end == std::string::npos ? 0 : last_end + 1;
        }
        if (const auto owner =
                tcp_table::owner(std::string_view(lines).substr(0, whole), local, remote)) {
            return owner;
        }
        if (got == 0) {
            return std::nullopt;
        }
        lines.erase(0, whole);
    }
}

}  // namespace

std::expected<Socket, std::string> Socket::connect_loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A connect interrupted by a signal goes on in the background and cannot be resumed by
    // calling connect again, so an interrupted attempt starts over on a fresh socket.
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return std::unexpected(os_error_text(errno));
        }
        Socket socket{FileDescriptor(fd)};
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return socket;
        }
        if (errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
}

std::expected<void, std::string> Socket::set_receive_timeout(std::chrono::milliseconds timeout) {
    // The system reads a zero time-out as "wait forever".
    if (timeout <= std::chrono::milliseconds::zero()) {
        return std::unexpected(os_error_text(EINVAL));
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timeval value{};
    value.tv_sec = static_cast<time_t>(seconds.count());
    value.tv_usec = static_cast<suseconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds).count());
    if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return {};
}

std::expected<void, std::string> Socket::write_all(std::string_view bytes) {
    return write_fully(
        bytes, [this](std::string_view rest) -> std::expected<std::size_t, std::string> {
            for (;;) {
                // MSG_NOSIGNAL: a peer that has gone must give EPIPE here, not end the process.
                const ssize_t sent = ::send(m_fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (sent >= 0) {
                    return static_cast<std::size_t>(sent);
                }
                if (errno != EINTR) {
                    return std::unexpected(os_error_text(errno));
                }
            }
        });
}

std::expected<std::size_t, std::string> Socket::read_some(std::span<char> buffer) {
    for (;;) {
        const ssize_t received = ::recv(m_fd.get(), buffer.data(), buffer.size(), 0);
        if (received >= 0) {
            return static_cast<std::size_t>(received);
        }
        if (errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
}

void Socket::shutdown() {
    // A socket that is no longer connected has nothing left to end.
    (void)::shutdown(m_fd.get(), SHUT_RDWR);
}

std::expected<std::uint32_t, std::string> Socket::peer_user() const {
    // The peer's socket is the one whose local end is our remote end, and the other way round.
    const EndOrError ours = socket_end(m_fd.get(), ::getsockname);
    const EndOrError theirs = socket_end(m_fd.get(), ::getpeername);
    if (!ours || !theirs) {
        return std::unexpected(!ours ? ours.error() : theirs.error());
    }
    // Until it is accepted, the peer is the listener's half-open entry in the file of the
    // connection's family; then the accepted socket replaces it, which for a dual-stack listener
    // is an IPv6 one in the other file. The table is read a page at a time, so a move during
    // one reading can hide the entry from it; it moves only once, so the second reading sees it.
    for (int reading = 0; reading < 2; ++reading) {
        for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            const auto owner = owner_in(path, *theirs, *ours);
            if (!owner) {
                return std::unexpected(owner.error());
            }
            if (*owner) {
                return **owner;
            }
        }
    }
    return std::unexpected(std::string("the kernel's socket table has no owner for the peer"));
}

std::uint32_t effective_user() {
    return static_cast<std::uint32_t>(::geteuid());
}

}  // namespace os
