#pragma once

#include <sys/fsuid.h>
#include <sys/types.h>
#include <cstdint>

#include <os/file_descriptor.h>

// A socket belongs to the file-system user of the thread that makes it, accepted ones too, so a
// thread of a root process can make sockets of another user without a process of its own.
template <class Make>
auto as_user(uid_t uid, Make make) {
    const auto before = static_cast<uid_t>(::setfsuid(uid));
    auto made = make();
    ::setfsuid(before);
    return made;
}

// A loopback listener of this process, IPv4 or dual-stack, that accepts only when told to.
struct Listener {
    os::FileDescriptor fd;
    std::uint16_t port = 0;
};

// How far the server's side of a connection gets before the test looks at it.
enum class Handshake { waits_to_be_accepted, accepted, deferred };

// A listener on a free port (`family` AF_INET or AF_INET6); the descriptor is -1 on failure.
// `deferred` keeps each connection the listener's request socket until data comes.
[[nodiscard]] Listener listen_loopback(int family, Handshake handshake);
