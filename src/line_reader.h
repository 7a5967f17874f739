#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <os/socket.h>

// A buffered reader over a socket: lines for a header section or an event stream, then exact
// runs of bytes, both served from the same buffer.
class LineReader {
  public:
    enum class LineEnd {
        newline,        // the line ends with its LF, which `text` keeps
        end_of_stream,  // the stream ended first; an empty `text` means it had ended before
        too_long,       // `max_bytes` came without an LF; `text` holds them
    };
    struct Line {
        std::string text;
        LineEnd end = LineEnd::newline;
    };

    static constexpr std::size_t kBufferSize = 8192;

    explicit LineReader(os::Socket& socket) : m_socket(socket), m_buffer(kBufferSize) {}

    // Reads up to and including the next LF, taking at most `max_bytes` bytes.
    [[nodiscard]] std::expected<Line, std::string> read_line(std::size_t max_bytes);

    // Reads exactly `count` bytes, the buffered ones first, and nothing beyond them; a stream that
    // ends before gives "failed to fill whole buffer".
    [[nodiscard]] std::expected<std::string, std::string> read_exact(std::size_t count);

  private:
    // Refills an empty buffer; false when the stream has ended.
    [[nodiscard]] std::expected<bool, std::string> fill();

    os::Socket& m_socket;
    std::vector<char> m_buffer;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};
