#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <os/socket.h>
#include <nlohmann/json.hpp>

// HOME joined with ".quillory"; an unset HOME, or one that is not valid UTF-8, gives the relative
// ".quillory". The folder may not exist.
[[nodiscard]] std::filesystem::path data_folder();

// What the daemon's local-api.json holds.
struct LocalApiDescriptor {
    std::uint16_t port = 0;
    std::string token;
};

// Reads local-api.json's bytes. None for anything but one JSON object with an unsigned integer
// `port` (no sign, fraction or exponent) up to 65535 and a string `token`. A token with a control
// character is refused too: sent in a header, it would start header lines of its own.
[[nodiscard]] std::optional<LocalApiDescriptor> parse_local_api_descriptor(std::string_view bytes);

struct DaemonConnection {
    os::Socket socket;
    std::string token_header;  // "X-Quillod-Token: <token>\r\n"
};

// Reads local-api.json anew and connects to the daemon; none on any failure, and when the peer
// on that port is not a socket of this process's own user, before a byte is written to it.
[[nodiscard]] std::optional<DaemonConnection> connect_daemon();

struct CallOptions {
    std::chrono::milliseconds receive_timeout{30000};  // for each single wait for the answer
    std::stop_token stop{};  // ends the request at once, as a broken connection, when requested
};

// One request on a connection of its own: the answer's JSON value, or an error text (an object
// whose `error` is a string gives that string).
[[nodiscard]] std::expected<nlohmann::json, std::string> call_daemon(std::string_view method,
                                                                     std::string_view path,
                                                                     const nlohmann::json* body,
                                                                     CallOptions options = {});
