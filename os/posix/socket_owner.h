#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

// The owner of a TCP socket, asked of the kernel through NETLINK_SOCK_DIAG: one exact lookup by
// the socket's ends, so the cost does not grow with the number of sockets on the machine.
namespace os::socket_owner {

// An IPv4 end, address and port in network byte order as the socket calls give them.
struct End {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// The one socket the kernel found, with the state and user id it reports for it.
struct Entry {
    std::uint8_t state = 0;
    std::uint32_t uid = 0;
};

// The request for the socket whose local end is `local` and whose remote end is `remote`. A
// remote end of zeros matches no connection, which leaves only the listener on `local`.
[[nodiscard]] std::vector<std::byte> request(const End& local, const End& remote,
                                             std::uint32_t sequence);

// The kernel's answer to the request numbered `sequence` for a socket on `local_port`: one
// inet_diag_msg, or an error text (the kernel's own refusal, a truncated or foreign message).
[[nodiscard]] std::expected<Entry, std::string> decode(std::span<const std::byte> answer,
                                                       std::uint32_t sequence,
                                                       std::uint16_t local_port);

// Asks the kernel once about the socket with these ends.
[[nodiscard]] std::expected<Entry, std::string> ask_kernel(const End& local, const End& remote);

// The user id of whoever owns the socket at `local` whose remote end is `remote`: whoever
// accepted the connection, or while it waits to be accepted, whoever made the listener. An error
// when the kernel cannot tell, so that a caller that trusts only its own user can refuse.
[[nodiscard]] std::expected<std::uint32_t, std::string> owner(const End& local, const End& remote);

}  // namespace os::socket_owner
