#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "os/file_descriptor.h"

namespace os {

// Writes every byte through `write_some`, which takes the bytes still to go and gives how many it
// took or an error text. A step that takes nothing would loop forever, so it ends the write.
template <class WriteSome>
[[nodiscard]] std::expected<void, std::string> write_fully(std::string_view bytes,
                                                           WriteSome&& write_some) {
    while (!bytes.empty()) {
        std::expected<std::size_t, std::string> written = write_some(bytes);
        if (!written) {
            return std::unexpected(std::move(written.error()));
        }
        if (*written == 0) {
            return std::unexpected(std::string("failed to write whole buffer"));
        }
        bytes.remove_prefix(*written);
    }
    return {};
}

// A connected TCP stream socket, closed when the value goes; move-only. Blocking and
// close-on-exec.
class Socket {
  public:
    // Connects to 127.0.0.1 on `port` (IPv4 only, no name lookup), waiting as long as the
    // system's own connect time-out allows.
    [[nodiscard]] static std::expected<Socket, std::string> connect_loopback(std::uint16_t port);

    // Bounds each single wait for incoming data; a wait that runs out fails the read with the
    // system's time-out error. The duration must be positive.
    [[nodiscard]] std::expected<void, std::string> set_receive_timeout(
        std::chrono::milliseconds timeout);

    // Writes all of `bytes`, in as many pieces as the system takes them.
    [[nodiscard]] std::expected<void, std::string> write_all(std::string_view bytes);

    // Reads what has arrived, at most buffer.size() bytes, waiting for at least one;
    // 0 means the peer has ended the stream.
    [[nodiscard]] std::expected<std::size_t, std::string> read_some(std::span<char> buffer);

    // Ends both directions of the connection, from any thread: a read that waits on it, now or
    // later, gives the end of the stream at once. The descriptor itself stays open until the
    // value goes, so no other thread's read can land on a reused descriptor.
    void shutdown();

    // The user id of the owner of the other end's socket, as the kernel gives it: whoever
    // accepted the connection, or while it waits to be accepted, whoever made the listening
    // socket. An error when the kernel cannot tell, so that a caller that trusts only its own
    // user can refuse.
    [[nodiscard]] std::expected<std::uint32_t, std::string> peer_user() const;

  private:
    explicit Socket(FileDescriptor fd) : m_fd(std::move(fd)) {}

    FileDescriptor m_fd;
};

// The user id that this process acts as, the one a peer's user is compared with.
[[nodiscard]] std::uint32_t effective_user();

}  // namespace os
