/*
 * Serves reads from one fixed buffer whose unread bytes lie between m_start and m_end; fill
 * reloads it only once it is empty, read_line takes lines from it up to a byte cap, and read_exact
 * drains it before reading the rest straight into its result.
 */
#include "line_reader.h"

#include <algorithm>
#include <span>

std::expected<bool, std::string> LineReader::fill() {
    if (m_start < m_end) {
        return true;
    }
    auto received = m_socket.read_some(std::span(m_buffer));
    if (!received) {
        return std::unexpected(std::move(received.error()));
    }
    m_start = 0;
    m_end = *received;
    // A read of zero bytes means the stream has ended, and the buffer then stays empty.
    return m_end > 0;
}

std::expected<LineReader::Line, std::string> LineReader::read_line(std::size_t max_bytes) {
    Line line;
    for (;;) {
        // Checked before each fill, so a max_bytes of 0 gives too_long without a read, and a line
        // that reaches the cap with no LF is reported as too_long on the next pass.
        if (line.text.size() == max_bytes) {
            line.end = LineEnd::too_long;
            return line;
        }
        auto more = fill();
        if (!more) {
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) {
            line.end = LineEnd::end_of_stream;
            return line;
        }
        const auto first = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start);
        // Caps the scan at what is left under max_bytes: with 8192 bytes buffered, 100 taken and a
        // cap of 150, only 50 are scanned.
        const auto last = first + static_cast<std::ptrdiff_t>(
                                      std::min(m_end - m_start, max_bytes - line.text.size()));
        const auto newline = std::find(first, last, '\n');
        const bool found = newline != last;
        const auto taken = found ? newline + 1 : last;
        line.text.append(first, taken);
        m_start += static_cast<std::size_t>(taken - first);
        if (found) {
            line.end = LineEnd::newline;
            return line;
        }
    }
}

std::expected<std::string, std::string> LineReader::read_exact(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t have = std::min(m_end - m_start, count);
    std::copy_n(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start), have, bytes.begin());
    m_start += have;
    // The rest goes straight into place, and nothing after it is read.
    while (have < count) {
        auto received = m_socket.read_some(std::span(bytes).subspan(have));
        if (!received) {
            return std::unexpected(std::move(received.error()));
        }
        if (*received == 0) {
            return std::unexpected(std::string("failed to fill whole buffer"));
        }
        have += *received;
    }
    return bytes;
}
