#include "os/env.h"

#include <cstdlib>

#include "os/utf8.h"

namespace os {

std::optional<std::string> env_utf8(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace os
