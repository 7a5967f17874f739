/*
 * Checks os::parse_json: its error texts give a reason with a line and column and stay valid
 * UTF-8, nesting past os::max_json_depth is refused even for very deep input, and parsed values
 * keep their number kinds and the last of any repeated member.
 */
#include <os/json.h>

#include <gtest/gtest.h>

#include <os/utf8.h>

namespace {

using Json = nlohmann::json;
using os::parse_json;
using namespace std::string_view_literals;

struct FailureCase {
    const char* name;
    std::string_view text;
    std::string_view error;
};

TEST(ParseJson, FailuresNameTheReasonAndPosition) {
    const FailureCase cases[] = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"only blanks", "  ", "EOF while parsing a value at line 1 column 2"},
        {"only a newline", "\n", "EOF while parsing a value at line 2 column 0"},
        {"open list", "[1,", "EOF while parsing a value at line 1 column 3"},
        {"open string", "\"ab", "EOF while parsing a string at line 1 column 3"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"bad literal", "x", "invalid literal at line 1 column 1"},
        {"trailing word", "{} x", "trailing characters at line 1 column 4"},
        {"second value", "{}\n1", "trailing characters at line 2 column 1"},
        {"position on a later line", "{\n  \"a\": x\n}", "invalid literal at line 2 column 8"},
        {"missing comma", "[1 2]", "unexpected number literal; expected ']' at line 1 column 4"},
        {"number key", "{1:2}",
         "unexpected number literal; expected string literal at line 1 column 2"},
        {"comment", "// no\n{}", "invalid literal at line 1 column 1"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = parse_json(c.text);
        ASSERT_FALSE(value.has_value()) << value->dump();
        EXPECT_EQ(value.error(), c.error);
    }
}

TEST(ParseJson, ErrorTextsStayValidUtf8) {
    // nlohmann quotes the bytes it read last, which here are not UTF-8.
    const auto value = parse_json("[\"\xFF\xFE\"]");
    ASSERT_FALSE(value.has_value());
    EXPECT_TRUE(os::is_valid_utf8(value.error())) << value.error();
    // Column 3 is where the reader stands after "[", the quote and the first bad byte.
    EXPECT_EQ(value.error(), "invalid string: ill-formed UTF-8 byte at line 1 column 3");
}

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseJson, NestingIsBounded) {
    // Exactly max_json_depth levels parse and dump back unchanged; one more level fails at the
    // column of the extra bracket.
    const auto deepest = parse_json(nested(os::max_json_depth));
    ASSERT_TRUE(deepest.has_value()) << deepest.error();
    EXPECT_EQ(deepest->dump(), nested(os::max_json_depth));

    EXPECT_EQ(parse_json(nested(os::max_json_depth + 1)),
              std::unexpected("recursion limit exceeded at line 1 column " +
                              std::to_string(os::max_json_depth + 1)));
    // Far deeper than the stack would take; objects and strings with brackets count right.
    const std::string deep = "{\"[\\\"\":" + std::string(100000, '[');
    EXPECT_EQ(parse_json(deep), std::unexpected("recursion limit exceeded at line 1 column " +
                                                std::to_string(7 + os::max_json_depth)));
    // A fault before the limit is reached is the one reported.
    EXPECT_EQ(parse_json("[x" + nested(100000)),
              std::unexpected("invalid literal at line 1 column 2"));
}

TEST(ParseJson, KeepsNumberKindsMemberOrderAndTheLastRepeatedMember) {
    // 0 is unsigned, -0 and -1 are signed integers, 80.0 and 8e1 are floats, and 2^64 does not fit
    // so it becomes a float. Objects dump with their keys sorted, and the repeated "k" keeps
    // "last".
    const auto value = parse_json(
        R"( {"b": [0, -0, 80.0, 8e1, -1, 18446744073709551616], "a": 1, "b2": {"k": 1, "k": "last"}} )");
    ASSERT_TRUE(value.has_value()) << value.error();
    const Json& numbers = (*value)["b"];
    EXPECT_TRUE(numbers[0].is_number_unsigned());
    EXPECT_TRUE(numbers[1].is_number_integer() && !numbers[1].is_number_unsigned());
    EXPECT_TRUE(numbers[2].is_number_float());
    EXPECT_TRUE(numbers[3].is_number_float());
    EXPECT_TRUE(numbers[4].is_number_integer() && !numbers[4].is_number_unsigned());
    EXPECT_TRUE(numbers[5].is_number_float());
    EXPECT_EQ((*value)["b2"], Json({{"k", "last"}}));
    EXPECT_EQ(value->dump(),
              R"({"a":1,"b":[0,0,80.0,80.0,-1,1.8446744073709552e+19],"b2":{"k":"last"}})");
}

TEST(ParseJson, ReadsEveryKindOfValue) {
    const auto value = parse_json("[null,true,false,\"caf\\u00e9\",{\"\":[]},1.5]");
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(*value, Json::parse("[null,true,false,\"caf\u00e9\",{\"\":[]},1.5]"));
}

}  // namespace
