#include "os/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>

#include "os/error.h"
#include "socket_owner.h"

namespace os {
namespace {

// One end of the connection, from getsockname or getpeername. The host connects over IPv4 alone.
template <class GetName>
[[nodiscard]] std::expected<socket_owner::End, std::string> socket_end(int fd, GetName get_name) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (get_name(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    if (address.ss_family != AF_INET) {
        return std::unexpected(os_error_text(EAFNOSUPPORT));
    }
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
    return socket_owner::End{.address = ipv4.sin_addr.s_addr, .port = ipv4.sin_port};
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
    const auto ours = socket_end(m_fd.get(), ::getsockname);
    const auto theirs = socket_end(m_fd.get(), ::getpeername);
    if (!ours || !theirs) {
        return std::unexpected(!ours ? ours.error() : theirs.error());
    }
    // The peer's socket is the one whose local end is our remote end, and the other way round.
    return socket_owner::owner(*theirs, *ours);
}

std::uint32_t effective_user() {
    return static_cast<std::uint32_t>(::geteuid());
}

}  // namespace os
