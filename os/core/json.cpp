#include "os/json.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace os {

namespace {

using Json = nlohmann::json;

struct ParseFailure {
    std::size_t offset = 0;  // bytes read when the reader gave up, the failing byte included
    std::string message;
};

// nlohmann's texts name the parser's context, quote the bytes last read (which may be anything,
// invalid UTF-8 included) and come with a prefix of their own; keep the plain reason only.
[[nodiscard]] std::string reason(std::string what, const std::string& last_token) {
    const std::string last_read = "; last read: '" + last_token + "'";
    if (const auto at = what.find(last_read); at != std::string::npos) {
        what.erase(at, last_read.size());
    }
    if (const auto dash = what.find(" - "); dash != std::string::npos) {
        what.erase(0, dash + 3);
    }
    if (what.starts_with("unexpected end of input")) {
        return "EOF while parsing a value";
    }
    if (what == "invalid string: missing closing quote") {
        return "EOF while parsing a string";
    }
    if (what.ends_with("; expected end of input")) {
        return "trailing characters";
    }
    return what;
}

// Builds the value like nlohmann's own parser (a repeated member keeps its last value) but stops
// at max_json_depth open containers.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
  public:
    bool null() override { return put(nullptr) != nullptr; }
    bool boolean(bool value) override { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) override { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t&) override {
        return put(value) != nullptr;
    }
    bool string(string_t& value) override { return put(std::move(value)) != nullptr; }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override {
        m_member = &(*m_open.back())[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::json::exception& error) override {
        m_failure = ParseFailure{position, reason(error.what(), last_token)};
        return false;
    }

    [[nodiscard]] bool too_deep() const { return m_too_deep; }
    [[nodiscard]] const std::optional<ParseFailure>& failure() const { return m_failure; }
    [[nodiscard]] Json take() { return std::move(m_root); }

  private:
    // Pointers into the tree stay valid: only the innermost open container grows.
    Json* put(Json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool open(Json container) {
        if (m_open.size() >= max_json_depth) {
            m_too_deep = true;
            return false;
        }
        m_open.push_back(put(std::move(container)));
        return true;
    }

    bool close() {
        m_open.pop_back();
        return true;
    }

    Json m_root;
    std::vector<Json*> m_open;
    Json* m_member = nullptr;
    bool m_too_deep = false;
    std::optional<ParseFailure> m_failure;
};

// Where the container that goes past max_json_depth opens. The text before it parsed cleanly, so
// telling strings apart by their quotes and escapes is enough.
[[nodiscard]] std::size_t too_deep_offset(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_json_depth) {
                return i + 1;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

[[nodiscard]] std::string describe(std::string_view text, const ParseFailure& failure) {
    // nlohmann counts the end of input as one more byte read.
    const std::string_view read = text.substr(0, std::min(failure.offset, text.size()));
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(read, '\n'));
    const std::size_t last_newline = read.rfind('\n');
    const std::size_t column =
        last_newline == std::string_view::npos ? read.size() : read.size() - last_newline - 1;
    return failure.message + " at line " + std::to_string(line) + " column " +
           std::to_string(column);
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
    // nlohmann skips a byte-order mark; a JSON text may not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(describe(text, ParseFailure{1, "expected value"}));
    }
    BoundedBuilder builder;
    if (Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true)) {
        return builder.take();
    }
    if (builder.too_deep()) {
        return std::unexpected(
            describe(text, ParseFailure{too_deep_offset(text), "recursion limit exceeded"}));
    }
    if (const auto& failure = builder.failure()) {
        return std::unexpected(describe(text, *failure));
    }
    return std::unexpected(describe(text, ParseFailure{text.size(), "invalid JSON"}));
}

}  // namespace os
