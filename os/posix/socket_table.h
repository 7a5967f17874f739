#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The kernel's table of TCP sockets as Linux shows it in /proc/net/tcp and /proc/net/tcp6: one
// line per socket with its local and remote end, its state and its owner's user id.
namespace os::tcp_table {

// One end of a connection. IPv4 addresses are held in their IPv6-mapped form, as a dual-stack
// socket has them, so that an end compares equal in either table.
struct End {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;

    friend bool operator==(const End&, const End&) = default;
};

[[nodiscard]] End ipv4_end(std::array<std::uint8_t, 4> address, std::uint16_t port);

// The user id of the socket whose local end is `local` and whose remote end is `remote`, among
// the lines of `table` (either file's text). Only an established socket or one whose handshake
// is still on counts: the kernel shows the listener's owner for the latter, while a socket in
// TIME_WAIT shows user 0 whoever had it. None when no line is that socket.
[[nodiscard]] std::optional<std::uint32_t> owner(std::string_view table, const End& local,
                                                 const End& remote);

}  // namespace os::tcp_table
