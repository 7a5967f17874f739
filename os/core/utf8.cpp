/*
 * Checks UTF-8 byte by byte and trims white space from either end of text. `sequence_length`
 * measures one well-formed sequence at a position, or gives 0 for a bad one. `decode` turns a
 * sequence of known good length into its code point. Trimming from the start walks forward one
 * sequence at a time. Trimming from the end steps back over continuation bytes to find the last
 * lead byte.
 */
#include "os/utf8.h"

#include <cstddef>
#include <cstdint>

namespace os {
namespace {

[[nodiscard]] bool in(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

[[nodiscard]] bool is_continuation(unsigned char byte) {
    return in(byte, 0x80, 0xBF);
}

// The length of the well-formed sequence that starts at `at`, or 0.
[[nodiscard]] std::size_t sequence_length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    // The second byte's range narrows for the leads that would allow overlong forms,
    // surrogates or code points above U+10FFFF.
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // C0 and C1 are left out because they could only form overlong two-byte encodings of ASCII. A
    // lone continuation byte (80–BF) or a lead of F5 or above falls to the final else and gives 0.
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0) {
            // After E0 the second byte must be A0 or more. E0 80 80, for example, would be an
            // overlong U+0000.
            second_low = 0xA0;
        } else if (lead == 0xED) {
            // After ED the second byte must be 9F or less, which keeps out the surrogates
            // U+D800–U+DFFF.
            second_high = 0x9F;
        }
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) {
            second_low = 0x90;
        } else if (lead == 0xF4) {
            // After F4 the second byte must be 8F or less, so F4 8F BF BF (U+10FFFF) is the
            // highest sequence accepted.
            second_high = 0x8F;
        }
    } else {
        return 0;
    }
    if (left < length || !in(byte(1), second_low, second_high)) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(byte(i))) {
            return 0;
        }
    }
    return length;
}

// Precondition: `sequence` is exactly one well-formed sequence. For example, C3 A9 gives (0x03 <<
// 6) | 0x29 = 0xE9.
[[nodiscard]] char32_t decode(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) {
        return lead;
    }
    const unsigned lead_bits = sequence.size() == 2 ? 0x1F : sequence.size() == 3 ? 0x0F : 0x07;
    char32_t code = lead & lead_bits;
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        code = (code << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3Fu);
    }
    return code;
}

[[nodiscard]] bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

[[nodiscard]] std::string_view trim_white_space_start(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(text, 0);
        // A malformed sequence stops the trim, just as a character that is not white space does.
        if (length == 0 || !is_white_space(decode(text.substr(0, length)))) {
            break;
        }
        text.remove_prefix(length);
    }
    return text;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_length(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string_view trim_white_space_end(std::string_view text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // At most three continuation bytes are stepped over, because a sequence is at most four
        // bytes long.
        while (start > 0 && text.size() - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const std::string_view last = text.substr(start);
        // If the lead found does not start a sequence that ends exactly at the end, trimming
        // stops. A stray continuation byte is one such case. For example, a trailing E3 80 80
        // (U+3000) measures 3, matches, and is removed.
        if (sequence_length(text, start) != last.size() || !is_white_space(decode(last))) {
            break;
        }
        text.remove_suffix(last.size());
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_start(trim_white_space_end(text));
}

}  // namespace os
