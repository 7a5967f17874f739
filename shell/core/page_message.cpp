#include "shell/core/page_message.h"

#include <algorithm>

namespace shell::core {

namespace {

// The deepest nesting of arrays and objects outside strings; invalid JSON is left to the parser.
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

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
    if (nesting_depth(message) > max_message_depth) {
        return std::unexpected("the page message nests deeper than " +
                               std::to_string(max_message_depth) + " levels");
    }
    Json parsed = Json::parse(message, nullptr, false);
    if (parsed.is_discarded()) {
        return std::unexpected("the page message is not JSON");
    }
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
