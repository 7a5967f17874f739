#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <shell/context.h>

// Whether `label` compiles into a window label pattern that matches exactly that label:
// ASCII letters, digits, "-", "/", ":" and "_", so no wildcard character can slip in.
[[nodiscard]] bool is_valid_window_label(std::string_view label);

// The page permission set: every default command of the shell's nine areas, each granted to the
// embedded pages of `windows`, and nothing of the two services. Fails on a label that is not
// valid.
[[nodiscard]] std::expected<shell::PermissionSet, std::string> build_permission_set(
    std::span<const std::string_view> windows);
