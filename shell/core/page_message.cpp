/*
 * Turns one JSON text from a page into a command name and a payload. The text must be an object
 * with a non-empty string "cmd" and at most one of "args" and "raw". "raw" must be an array of
 * unsigned integers up to 255 and becomes bytes. "args" is moved in as JSON of any type. With
 * neither present, the payload is an empty object.
 */
#include "page_message.h"

#include <os/json.h>

namespace shell::core {

namespace {

// Any element that is not an unsigned integer of at most 255 rejects the whole array, so a
// negative number or a fraction fails.
Result<RawPayload> raw_bytes(const Json& raw) {
    if (!raw.is_array()) {
        return std::unexpected("the member raw of a page message is not an array of bytes");
    }
    RawPayload bytes;
    bytes.reserve(raw.size());
    for (const Json& byte : raw) {
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
            return std::unexpected("the member raw of a page message is not an array of bytes");
        }
        bytes.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    return bytes;
}

}  // namespace

Result<PageRequest> parse_page_message(std::string_view message) {
    // The reader that takes the daemon's answers, with its bound on nesting, so that no page can
    // make the shell recurse deep.
    Result<Json> read = os::parse_json(message);
    if (!read) {
        return std::unexpected("the page message is not JSON: " + read.error());
    }
    Json& parsed = *read;
    if (!parsed.is_object()) {
        return std::unexpected("the page message is not an object");
    }
    const auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
        return std::unexpected("the page message names no command");
    }
    const auto args = parsed.find("args");
    const auto raw = parsed.find("raw");
    if (args != parsed.end() && raw != parsed.end()) {
        return std::unexpected("the page message carries both args and raw");
    }
    // The empty-object default lets the Invocation accessors report a missing key rather than a
    // wrong payload type for calls that send no args.
    PageRequest request{cmd->get<std::string>(), Json::object()};
    if (raw != parsed.end()) {
        Result<RawPayload> bytes = raw_bytes(*raw);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        request.payload = std::move(*bytes);
    } else if (args != parsed.end()) {
        request.payload = std::move(*args);
    }
    return request;
}

}  // namespace shell::core
