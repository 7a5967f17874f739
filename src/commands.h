#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <shell/app.h>

// The daemon requests that the panel may pass through `quillod_call`, and no others.
struct AllowedCall {
    std::string_view method;
    std::string_view path;
};

inline constexpr std::array<AllowedCall, 6> ALLOWED_CALLS{{
    {"POST", "/pointer/demo"},
    {"GET", "/history"},
    {"GET", "/permissions"},
    {"POST", "/permissions/open"},
    {"POST", "/pause"},
    {"POST", "/unpair"},
}};

// None when `quillod_call` may send this request: the method and the path before its first '?'
// match a row exactly, and the path holds no space or control character, which would change the
// request line. Otherwise the refusal text.
[[nodiscard]] std::optional<std::string> refuse_call(std::string_view method,
                                                     std::string_view path);

// The host commands that the pages invoke; gives whether the name was one of them.
[[nodiscard]] bool dispatch_command(const shell::App& app, shell::Invocation& invocation);
