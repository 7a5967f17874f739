#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.h"

namespace shell::core {

// The per-user start-at-login entry, an XDG autostart desktop entry.
struct AutostartEntry {
    std::string product_name;
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// `$XDG_CONFIG_HOME/autostart/<product>.desktop`, or `$HOME/.config/autostart/...`.
[[nodiscard]] Result<std::filesystem::path> autostart_file(std::string_view product_name);

// The desktop entry's Exec value: the program and its arguments, each quoted.
[[nodiscard]] std::string desktop_exec(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments);
[[nodiscard]] std::string desktop_entry_text(const AutostartEntry& entry);

[[nodiscard]] Status enable_autostart(const AutostartEntry& entry);
[[nodiscard]] Status disable_autostart(std::string_view product_name);
// On when the entry exists and is not hidden.
[[nodiscard]] Result<bool> autostart_enabled(std::string_view product_name);

}  // namespace shell::core
