#include "socket_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <string_view>

namespace os::tcp_table {
namespace {

// TCP_ESTABLISHED and TCP_SYN_RECV, as the table writes them.
constexpr std::string_view kEstablished = "01";
constexpr std::string_view kSynReceived = "03";

template <class Number>
[[nodiscard]] std::optional<Number> number(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The address is written as 32-bit words in the machine's own order, each word holding four
// bytes of the address as they lie in memory; the port as a plain number.
[[nodiscard]] std::optional<End> parse_end(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon != 8 && colon != 32) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    const std::size_t words = colon / 8;
    for (std::size_t i = 0; i < words; ++i) {
        const auto word = number<std::uint32_t>(text.substr(i * 8, 8), 16);
        if (!word) {
            return std::nullopt;
        }
        std::memcpy(bytes.data() + i * 4, &*word, 4);
    }
    const auto port = number<std::uint16_t>(text.substr(colon + 1), 16);
    if (!port) {
        return std::nullopt;
    }
    if (words == 1) {
        return ipv4_end({bytes[0], bytes[1], bytes[2], bytes[3]}, *port);
    }
    return End{.address = bytes, .port = *port};
}

// The next field separated by blanks; empty at the line's end.
[[nodiscard]] std::string_view next_field(std::string_view& line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

}  // namespace

End ipv4_end(std::array<std::uint8_t, 4> address, std::uint16_t port) {
    End end{.port = port};
    end.address[10] = 0xFF;
    end.address[11] = 0xFF;
    std::memcpy(end.address.data() + 12, address.data(), 4);
    return end;
}

std::optional<std::uint32_t> owner(std::string_view table, const End& local, const End& remote) {
    while (!table.empty()) {
        const std::size_t newline = std::min(table.find('\n'), table.size());
        std::string_view line = table.substr(0, newline);
        table.remove_prefix(std::min(newline + 1, table.size()));

        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::array<std::string_view, 8> fields;
        for (std::string_view& field : fields) {
            field = next_field(line);
        }
        if (fields[7].empty() || (fields[3] != kEstablished && fields[3] != kSynReceived)) {
            continue;
        }
        if (parse_end(fields[1]) != local || parse_end(fields[2]) != remote) {
            continue;
        }
        return number<std::uint32_t>(fields[7], 10);
    }
    return std::nullopt;
}

}  // namespace os::tcp_table
