/*
 * Checks parse_page_message, which turns a page's JSON text into a command name and either a JSON
 * argument payload or a RawPayload of bytes, or else an error text. The tests cover the accepted
 * shapes, the refused ones, and the bound on nesting that page messages share with other JSON read
 * through os.
 */
#include "core/page_message.h"

#include <gtest/gtest.h>

#include <string>

#include <os/json.h>

namespace {

using shell::Json;
using shell::RawPayload;
using shell::core::parse_page_message;

TEST(PageMessage, ReadsCommandAndArguments) {
    // A null member inside args is kept as null, not dropped.
    auto call = parse_page_message(R"({"cmd":"pair","args":{"code":"X","server":null}})");
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->command, "pair");
    EXPECT_EQ(std::get<Json>(call->payload), Json({{"code", "X"}, {"server", nullptr}}));

    // No args: an empty argument object, so readers report missing keys.
    auto bare = parse_page_message(R"({"cmd":"status"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(std::get<Json>(bare->payload), Json::object());

    // `raw` must be an array of numbers from 0 to 255; it becomes a RawPayload instead of JSON.
    auto raw = parse_page_message(R"({"cmd":"upload","raw":[0,127,255]})");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(std::get<RawPayload>(raw->payload), (RawPayload{0, 127, 255}));
}

TEST(PageMessage, RefusesMalformedMessages) {
    struct Case {
        const char* name;
        std::string message;
    };
    // Only failure is checked here; note that an empty command and a message carrying both args
    // and raw are refused too.
    const Case cases[] = {
        {"not JSON", "{cmd:"},
        {"not an object", R"(["status"])"},
        {"no command", R"({"args":{}})"},
        {"command not a string", R"({"cmd":5})"},
        {"empty command", R"({"cmd":""})"},
        {"raw not bytes", R"({"cmd":"x","raw":[256]})"},
        {"raw negative", R"({"cmd":"x","raw":[-1]})"},
        {"raw not an array", R"({"cmd":"x","raw":"abc"})"},
        {"both args and raw", R"({"cmd":"x","args":{},"raw":[]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = parse_page_message(c.message);
        EXPECT_FALSE(call.has_value());
    }
}

// Page messages go through the reader of the daemon's answers, with its one bound on nesting.
TEST(PageMessage, NestingIsBoundLikeEveryOutsideText) {
    // args(d) nests d - 1 arrays inside the top object, so the message is d levels deep: args(3)
    // gives {"cmd":"x","args":[[]]}.
    const auto args = [](std::size_t depth) {
        return R"({"cmd":"x","args":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
               "}";
    };
    EXPECT_TRUE(parse_page_message(args(os::max_json_depth)).has_value());
    const auto too_deep = parse_page_message(args(os::max_json_depth + 1));
    ASSERT_FALSE(too_deep.has_value());
    // The text before the first bracket, {"cmd":"x","args":, is 18 characters, so the bracket that
    // exceeds the bound sits at column 18 + max_json_depth.
    EXPECT_EQ(too_deep.error(),
              "the page message is not JSON: recursion limit exceeded at line 1 column " +
                  std::to_string(18 + os::max_json_depth));
}

TEST(PageMessage, BracketsInsideStringsDoNotCountAsNesting) {
    const std::string deep_text(500, '[');
    // 500 opening brackets plus an escaped quote, all inside one string, must parse and come back
    // unchanged.
    auto call = parse_page_message(R"({"cmd":"x","args":{"t":")" + deep_text + R"(\"["}})");
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(std::get<Json>(call->payload)["t"], deep_text + "\"[");
}

}  // namespace
