#pragma once

#include <string>
#include <string_view>

namespace os {

// An environment variable as Unicode text. Unset, or a value that is not valid UTF-8, gives the
// empty text: such a value could not name the folder that HOME or XDG_CONFIG_HOME stands for,
// so every variable the program reads counts it as not given.
[[nodiscard]] std::string env_text(std::string_view name);

}  // namespace os
