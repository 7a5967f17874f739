#include "os/paths.h"

#include <system_error>

#include "os/error.h"

namespace os {

std::expected<std::filesystem::path, std::string> executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(os_error_text(error.value()));
    }
    return path;
}

}  // namespace os
