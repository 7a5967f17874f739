/*
 * Table tests for os::is_valid_utf8 and the two white-space trimmers. The validation cases sit at
 * its boundaries: overlong encodings, surrogates, the highest code point and one above, and
 * sequences that are cut short or broken. The trim cases check that multibyte Unicode white space
 * is removed from either end, while a zero-width space and a letter whose last byte matches a
 * white-space byte stay.
 */
#include <os/utf8.h>

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Utf8Case {
    const char* name;
    std::string_view text;
    bool valid;
};

TEST(Utf8, ValidatesStrictly) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the embedded NUL in the view, where a plain string literal converted
    // through const char* would stop at it.
    const Utf8Case cases[] = {
        {"empty", ""sv, true},
        {"ascii with NUL", "a\0b"sv, true},
        {"two, three and four bytes", "\u00e9\u20ac\U0001F600"sv, true},
        {"highest code point", "\xF4\x8F\xBF\xBF"sv, true},
        {"above U+10FFFF", "\xF4\x90\x80\x80"sv, false},
        {"overlong slash", "\xC0\xAF"sv, false},
        {"overlong three bytes", "\xE0\x80\xAF"sv, false},
        {"overlong four bytes", "\xF0\x80\x80\xAF"sv, false},
        {"surrogate", "\xED\xA0\x80"sv, false},
        {"last before surrogates", "\xED\x9F\xBF"sv, true},
        {"lone continuation", "\x80"sv, false},
        {"cut at the end", "a\xE2\x82"sv, false},
        {"lead followed by ascii", "\xE2\x41\x41"sv, false},
        {"invalid lead", "\xFF"sv, false},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os::is_valid_utf8(c.text), c.valid);
    }
}

// Each text carries two expectations: trimmed at the end only, and trimmed at both ends.
struct TrimCase {
    const char* name;
    std::string_view text;
    std::string_view end_trimmed;
    std::string_view both_trimmed;
};

TEST(Utf8, TrimsUnicodeWhiteSpace) {
    const TrimCase cases[] = {
        {"nothing to trim", "a b", "a b", "a b"},
        {"CR LF and blanks", " \t a \r\n", " \t a", "a"},
        {"only white space", " \r\n\v\f", "", ""},
        {"no-break space and ideographic space", "\u00a0x\u3000", "\u00a0x", "x"},
        {"line separator and next line", "\u2028x\u0085", "\u2028x", "x"},
        {"not white space: zero-width space", "x\u200b", "x\u200b", "x\u200b"},
        {"not white space: a letter sharing a last byte", "x\u00e0", "x\u00e0", "x\u00e0"},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.name);
        // trim_white_space_end leaves leading white space, so the two results differ only where
        // the text starts with it.
        EXPECT_EQ(os::trim_white_space_end(c.text), c.end_trimmed);
        EXPECT_EQ(os::trim_white_space(c.text), c.both_trimmed);
    }
}

}  // namespace
