/*
 * Opens a TCP listener of this process on a free port and reads back the port the kernel chose. An
 * IPv4 listener is bound to 127.0.0.1. An IPv6 listener is bound to every address with IPV6_V6ONLY
 * off, so it also takes IPv4. TCP_DEFER_ACCEPT is set only for the deferred handshake.
 */
#include "user_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

Listener listen_loopback(int family, Handshake handshake) {
    // When the socket cannot be made, this returns at once with fd -1 and port 0.
    Listener listener{os::FileDescriptor(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))};
    if (listener.fd.get() < 0) {
        return listener;
    }
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
        // Dual-stack, as a daemon that listens on every address may be.
        const int off = 0;
        (void)::setsockopt(listener.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        // sockaddr_storage is large enough and aligned for either address type, so it is viewed as
        // whichever one the family needs.
        auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_addr = in6addr_any;
        size = sizeof ipv6;
    } else {
        auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
        ipv4.sin_family = AF_INET;
        ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof ipv4;
    }
    // The server's side of the handshake then stays a request socket until data comes.
    const int seconds = 30;
    // Any failing step, from the deferral option to getsockname, gives fd -1 and port 0. The
    // backlog of 4 leaves room for only a few unaccepted connections.
    if ((handshake == Handshake::deferred &&
         ::setsockopt(listener.fd.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) !=
             0) ||
        ::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener.fd.get(), 4) != 0 ||
        ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return Listener{os::FileDescriptor(-1)};
    }
    // Binding to port 0 asked the kernel for a free port; in either structure the port is in
    // network byte order.
    listener.port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return listener;
}
