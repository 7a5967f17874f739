/*
 * Wraps getenv with a UTF-8 check, so unset and undecodable values both come back empty.
 */
#include "os/env.h"

#include <cstdlib>

#include "os/utf8.h"

namespace os {

std::string env_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) {
        return {};
    }
    return value;
}

}  // namespace os
