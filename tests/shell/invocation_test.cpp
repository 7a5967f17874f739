/*
 * Tests Responder's answer-once rules and Invocation's argument readers. Answers plays the
 * receiving side, keeping each result a Responder delivers; call builds an Invocation for command
 * pair from the panel page with a default-constructed Responder, so only argument reading is
 * exercised. Every argument error follows one pattern: the argument, the command, then what was
 * expected and what was found.
 */
#include "shell/invocation.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

using shell::Invocation;
using shell::Json;
using shell::Responder;
using shell::Result;

// Collects every answer a responder gives.
struct Answers {
    std::vector<Result<Json>> got;
    // The callback captures this, so the Answers must outlive every copy of the Responder it hands
    // out.
    Responder responder() {
        return Responder([this](Result<Json> answer) { got.push_back(std::move(answer)); });
    }
};

TEST(Responder, AnswersOnceAndIgnoresLaterAnswers) {
    Answers answers;
    {
        Responder reply = answers.responder();
        // Copies share one answered state: answering through reply makes copy report answered, and
        // later resolve or reject through either is dropped.
        const Responder copy = reply;
        EXPECT_FALSE(reply.answered());
        reply.resolve(Json{{"ok", true}});
        EXPECT_TRUE(copy.answered());
        copy.reject("too late");
        reply.resolve(1);
    }
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0], Json({{"ok", true}}));
}

TEST(Responder, LastCopyDroppedUnansweredRejects) {
    Answers answers;
    {
        // Only the end of the last copy, still unanswered, sends the rejection; the copy's end
        // here must not.
        Responder reply = answers.responder();
        { const Responder copy = reply; }
        EXPECT_TRUE(answers.got.empty()) << "a copy's end must not answer";
    }
    ASSERT_EQ(answers.got.size(), 1u);
    ASSERT_FALSE(answers.got[0].has_value());
    EXPECT_EQ(answers.got[0].error(), "the command was dropped without an answer");
}

TEST(Responder, AnswerFromAnotherThreadArrivesOnce) {
    Answers answers;
    {
        Responder reply = answers.responder();
        // Each thread captures its own copy by value; both reject, but only one rejection reaches
        // the callback, whichever comes first, so the test checks only that it is an error.
        std::thread first([reply] { reply.reject("first"); });
        std::thread second([reply] { reply.reject("second"); });
        first.join();
        second.join();
    }
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_FALSE(answers.got[0].has_value());
}

Invocation call(shell::Payload payload) {
    return Invocation("pair", std::move(payload), "panel", Responder());
}

// A null value is reported as the wrong type, not as a missing key; raw bytes and non-object JSON
// fail before any key is looked up.
TEST(InvocationArguments, TextsNameTheArgumentAndTheCommand) {
    struct Case {
        const char* name;
        shell::Payload payload;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"missing key", Json::object(),
         "invalid args `code` for command `pair`: missing required key code"},
        {"null value", Json{{"code", nullptr}},
         "invalid args `code` for command `pair`: expected a string, found null"},
        {"wrong type", Json{{"code", 12}},
         "invalid args `code` for command `pair`: expected a string, found number"},
        {"raw bytes", shell::RawPayload{1, 2, 3},
         "invalid args `code` for command `pair`: the call carries raw bytes, not an argument "
         "object"},
        {"not an object", Json::array({1}),
         "invalid args `code` for command `pair`: expected an argument object, found array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = call(c.payload).required_string("code");
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error(), c.error);
    }
    auto good = call(Json{{"code", "ABC-123"}}).required_string("code");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(*good, "ABC-123");
}

// For the optional readers a null value reads like an absent key, success with no value, while a
// present value of the wrong type is an error.
TEST(InvocationArguments, OptionalReaders) {
    const Invocation args =
        call(Json{{"on", true}, {"off", nullptr}, {"text", "x"}, {"body", {{"a", 1}}}});
    EXPECT_EQ(args.optional_bool("on").value(), std::optional<bool>(true));
    EXPECT_EQ(args.optional_bool("off").value(), std::nullopt);
    EXPECT_EQ(args.optional_bool("absent").value(), std::nullopt);
    auto wrong = args.optional_bool("text");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(),
              "invalid args `text` for command `pair`: expected a boolean, found string");

    EXPECT_EQ(args.optional_value("body").value(), std::optional<Json>(Json{{"a", 1}}));
    EXPECT_EQ(args.optional_value("off").value(), std::nullopt);
    EXPECT_EQ(args.optional_string("text").value(), std::optional<std::string>("x"));
    EXPECT_FALSE(args.optional_string("on").has_value());
    // Raw bytes have no members at all.
    EXPECT_FALSE(call(shell::RawPayload{}).optional_value("body").has_value());
}

// Here the range is -10 to 100. A double with no fraction such as 3.0 is taken as 3, while 2.5,
// 1e300, 101, -11 and the string "5" are all rejected.
TEST(InvocationArguments, Integers) {
    struct Case {
        const char* name;
        Json value;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"whole", 42, 42},
        {"negative", -7, -7},
        {"whole double", 3.0, 3},
        {"fraction", 2.5, std::nullopt},
        {"above the range", 101, std::nullopt},
        {"below the range", -11, std::nullopt},
        {"huge double", 1e300, std::nullopt},
        {"string", "5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = call(Json{{"n", c.value}}).required_integer("n", -10, 100);
        EXPECT_EQ(value.has_value(), c.expected.has_value());
        // Values are compared only when both sides have one; a mismatch in presence is already
        // reported above.
        if (value && c.expected) {
            EXPECT_EQ(*value, *c.expected);
        }
    }
    // The range error names both bounds and the value found.
    EXPECT_EQ(
        call(Json{{"n", 101}}).required_integer("n", -10, 100).error(),
        "invalid args `n` for command `pair`: expected an integer from -10 to 100, found 101");
}

}  // namespace
