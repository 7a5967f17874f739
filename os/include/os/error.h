#pragma once

#include <string>

namespace os {

// "<the system's message> (os error N)" for an errno value.
[[nodiscard]] std::string os_error_text(int code);

}  // namespace os
