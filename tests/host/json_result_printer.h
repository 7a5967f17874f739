#pragma once

#include <expected>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

// Lets GoogleTest show a JSON result or error text instead of its bytes. Declared in nlohmann's
// namespace so that argument-dependent lookup finds it for std::expected<nlohmann::json, ...>.
namespace nlohmann {

inline void PrintTo(const std::expected<json, std::string>& result, std::ostream* out) {
    if (result) {
        *out << "value " << result->dump();
    } else {
        *out << "error \"" << result.error() << "\"";
    }
}

}  // namespace nlohmann
