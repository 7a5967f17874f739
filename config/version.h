#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <shell/context.h>

// Parses "MAJOR.MINOR.PATCH" by the rules of Semantic Versioning 2.0.0 (decimal numbers without
// leading zeros). The record holds no pre-release part or build metadata, so a version with
// either is refused rather than cut short.
[[nodiscard]] std::expected<shell::Version, std::string> parse_semantic_version(
    std::string_view text);
