#pragma once

#include <string>
#include <string_view>

#include "shell/invocation.h"
#include "shell/types.h"

namespace shell::core {

// One call as a page sends it: {"cmd": name, "args": value} (args may be absent), or
// {"cmd": name, "raw": [byte, ...]} for a call that carries bytes.
struct PageRequest {
    std::string command;
    Payload payload;
};

[[nodiscard]] Result<PageRequest> parse_page_message(std::string_view message);

}  // namespace shell::core
