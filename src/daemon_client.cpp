#include "daemon_client.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include <os/env.h>
#include <os/json.h>
#include <os/utf8.h>

#include "line_reader.h"

namespace {

using Json = nlohmann::json;

// Bounds of our own, so that a broken or hostile answer gives an error instead of exhausting
// memory.
constexpr std::size_t kMaxHeaderLine = 16 * 1024;
constexpr std::size_t kMaxHeaderSection = 64 * 1024;
constexpr std::uint64_t kMaxBody = 64 * 1024 * 1024;

[[nodiscard]] bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// istream::read turns a failing read (a folder in the file's place, say) into badbit;
// an istreambuf_iterator would let the library's exception out.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes;
    char chunk[4096];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad() || !file.eof()) {
        return std::nullopt;
    }
    return bytes;
}

[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// One optional '+' and then decimal digits only; anything else, or a value beyond 64 bits, is 0.
[[nodiscard]] std::uint64_t content_length_value(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Reads the header section and gives the body's length: the value of the last Content-Length
// line, 0 without one. The status line and every other header go unread.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_header_section(LineReader& reader) {
    constexpr std::string_view kName = "content-length";
    std::uint64_t length = 0;
    std::size_t section = 0;
    for (;;) {
        auto line = reader.read_line(std::min(kMaxHeaderLine, kMaxHeaderSection - section));
        if (!line) {
            return std::unexpected(std::move(line.error()));
        }
        if (line->end == LineReader::LineEnd::too_long) {
            return std::unexpected(std::string("quillod's answer has too long a header"));
        }
        if (line->text.empty()) {
            return std::unexpected(std::string("quillod's answer was cut short"));
        }
        section += line->text.size();
        if (!os::is_valid_utf8(line->text)) {
            return std::unexpected(std::string("stream did not contain valid UTF-8"));
        }
        const std::string_view content = os::trim_white_space_end(line->text);
        if (content.empty()) {
            return length;
        }
        // The name is compared untrimmed: " Content-Length:" and "Content-Length :" are other
        // headers.
        if (content.find(':') == kName.size() &&
            equals_ignoring_ascii_case(content.substr(0, kName.size()), kName)) {
            length = content_length_value(os::trim_white_space(content.substr(kName.size() + 1)));
        }
    }
}

[[nodiscard]] std::expected<Json, std::string> exchange(os::Socket& socket,
                                                        const std::string& token_header,
                                                        std::string_view method,
                                                        std::string_view path, const Json* body) {
    // Values made by the program hold valid UTF-8; `replace` only keeps dump from throwing.
    const std::string body_text = body == nullptr
                                      ? std::string()
                                      : body->dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string request;
    request.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    request.append("Host: quillod\r\n");
    request.append("Connection: close\r\n");
    request.append(token_header);
    request.append("Content-Type: application/json\r\n");
    request.append("Content-Length: ").append(std::to_string(body_text.size())).append("\r\n");
    request.append("\r\n");
    request.append(body_text);
    if (auto written = socket.write_all(request); !written) {
        return std::unexpected(std::move(written.error()));
    }

    LineReader reader(socket);
    const auto length = read_header_section(reader);
    if (!length) {
        return std::unexpected(length.error());
    }
    if (*length > kMaxBody) {
        return std::unexpected(std::string("quillod's answer is too large"));
    }
    const auto answer = reader.read_exact(static_cast<std::size_t>(*length));
    if (!answer) {
        return std::unexpected(answer.error());
    }
    auto value = os::parse_json(*answer);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    if (value->is_object()) {
        if (const auto error = value->find("error"); error != value->end() && error->is_string()) {
            return std::unexpected(error->get<std::string>());
        }
    }
    return value;
}

}  // namespace

std::filesystem::path data_folder() {
    // operator/ adds no second '/' after a value that ends in one, and none after an empty one.
    return std::filesystem::path(os::env_text("HOME")) / ".quillory";
}

std::optional<LocalApiDescriptor> parse_local_api_descriptor(std::string_view bytes) {
    const auto value = os::parse_json(bytes);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    // nlohmann reads JSON text without a sign, fraction or exponent as an unsigned integer, and
    // -0, 80.0 or 8e1 as other kinds of number.
    const auto port = value->find("port");
    if (port == value->end() || !port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) {
        return std::nullopt;
    }
    const auto token = value->find("token");
    if (token == value->end() || !token->is_string()) {
        return std::nullopt;
    }
    const auto& text = token->get_ref<const std::string&>();
    if (std::ranges::any_of(text, is_control)) {
        return std::nullopt;
    }
    return LocalApiDescriptor{.port = static_cast<std::uint16_t>(port->get<std::uint64_t>()),
                              .token = text};
}

std::optional<DaemonConnection> connect_daemon() {
    const auto bytes = read_file(data_folder() / "local-api.json");
    if (!bytes) {
        return std::nullopt;
    }
    const auto descriptor = parse_local_api_descriptor(*bytes);
    if (!descriptor) {
        return std::nullopt;
    }
    auto socket = os::Socket::connect_loopback(descriptor->port);
    if (!socket) {
        return std::nullopt;
    }
    // local-api.json outlives the daemon, and any local user may take the port it names while
    // no daemon listens there: the token, and what the user types, go only to a peer of our own
    // user. A peer whose owner cannot be told is not ours.
    const auto peer = socket->peer_user();
    if (!peer || *peer != os::effective_user()) {
        return std::nullopt;
    }
    return DaemonConnection{.socket = std::move(*socket),
                            .token_header = "X-Quillod-Token: " + descriptor->token + "\r\n"};
}

std::expected<Json, std::string> call_daemon(std::string_view method, std::string_view path,
                                             const Json* body, CallOptions options) {
    auto connection = connect_daemon();
    if (!connection) {
        return std::unexpected(std::string("quillod isn't running yet"));
    }
    // Set before anything is written. Without it the wait is only longer, so a failure is
    // ignored.
    (void)connection->socket.set_receive_timeout(options.receive_timeout);
    const std::stop_callback cut_short(options.stop, [&] { connection->socket.shutdown(); });
    // The socket closes when `connection` goes, on every path.
    return exchange(connection->socket, connection->token_header, method, path, body);
}
