#include "os/error.h"

#include <string.h>

namespace os {

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r, which returns the message (not always in `buffer`).
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace os
