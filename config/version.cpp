/*
 * Splits a version text at its two dots and reads each of the three parts as an unsigned 64-bit
 * decimal. Each part's error names the part, and `fail` puts the whole input in front of it. Texts
 * with "-" or "+" are refused before any split.
 */
#include "version.h"

#include <charconv>
#include <cstdint>
#include <utility>

namespace {

// Reads one part. `name` ("major", "minor" or "patch") is used only in the error text.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view name) {
    if (part.empty()) {
        return std::unexpected("the " + std::string(name) + " number is missing");
    }
    // "0" on its own is allowed, while "07" is refused even though from_chars would read it as 7.
    if (part.size() > 1 && part.front() == '0') {
        return std::unexpected("the " + std::string(name) + " number has a leading zero");
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error == std::errc::result_out_of_range) {
        return std::unexpected("the " + std::string(name) + " number is too large");
    }
    // from_chars also stops at a sign or any other character, which leaves `end` short.
    if (error != std::errc{} || end != part.data() + part.size()) {
        return std::unexpected("the " + std::string(name) + " number is not decimal digits");
    }
    return value;
}

}  // namespace

std::expected<shell::Version, std::string> parse_semantic_version(std::string_view text) {
    // Every failure starts with the quoted input, for example "\"1.x.3\" is not a semantic
    // version: the minor number is not decimal digits".
    const auto fail = [&](const std::string& why) {
        // Appended to, since GCC 12 warns wrongly of overlapping copies in "\"" + std::string.
        std::string message = "\"";
        message.append(text).append("\" is not a semantic version: ").append(why);
        return std::unexpected(std::move(message));
    };
    if (text.find_first_of("-+") != std::string_view::npos) {
        return fail("a pre-release part or build metadata is not supported");
    }
    const auto first = text.find('.');
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) {
        return fail("it needs exactly three numbers separated by \".\"");
    }
    const auto major = parse_number(text.substr(0, first), "major");
    if (!major) {
        return fail(major.error());
    }
    // The minor part sits between the dots. For "1.22.3", first is 1 and second is 4, so the part
    // starts at 2 with length 2.
    const auto minor = parse_number(text.substr(first + 1, second - first - 1), "minor");
    if (!minor) {
        return fail(minor.error());
    }
    const auto patch = parse_number(text.substr(second + 1), "patch");
    if (!patch) {
        return fail(patch.error());
    }
    return shell::Version{.major = *major, .minor = *minor, .patch = *patch};
}
