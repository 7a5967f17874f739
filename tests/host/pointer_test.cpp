#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "pointer_line.h"

namespace {

using nlohmann::json;

TEST(PointerLine, StripsTheLineFeedAndOneCarriageReturnBeforeIt) {
    const struct {
        std::string_view line;
        std::string_view stripped;
    } cases[] = {
        {"data: 1\r\n", "data: 1"}, {"data: 1\n", "data: 1"},       {"data: 1", "data: 1"},
        {"data: 1\r", "data: 1\r"}, {"data: 1\r\r\n", "data: 1\r"}, {"\n", ""},
        {"a\rb\n", "a\rb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        EXPECT_EQ(strip_line_end(c.line), c.stripped);
    }
}

TEST(PointerLine, TakesOnlyDataLinesWithOneJsonValue) {
    const struct {
        std::string_view line;
        std::optional<json> event;
    } cases[] = {
        {R"(data: {"type":"move"})", json{{"type", "move"}}},
        {R"(data: {"type":"move"}   )", json{{"type", "move"}}},
        {"data: \t{\"type\":\"move\"}\t", json{{"type", "move"}}},
        {"data: 42", json(42)},
        {"data: [1,2]", json{1, 2}},
        {"data: null", json(nullptr)},
        {R"(data:{"type":"move"})", std::nullopt},
        {R"(Data: {"type":"move"})", std::nullopt},
        {R"( data: {"type":"move"})", std::nullopt},
        {R"(event: {"type":"move"})", std::nullopt},
        {"data: ", std::nullopt},
        {"data:", std::nullopt},
        {"", std::nullopt},
        {R"(data: {"type":"move"} x)", std::nullopt},
        {R"(data: {"type":"move"}{})", std::nullopt},
        {R"(data: {"type":"move")", std::nullopt},
        {"HTTP/1.1 200 OK", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(parse_pointer_line(c.line), c.event);
    }
}

TEST(PointerLine, ConvertsEachPairOnlyWhenBothMembersAreNumbers) {
    // Doubles the coordinates, so a converted member is told apart from one left alone.
    const auto twice = [](double x, double y) { return shell::Point{x * 2, y * 2}; };
    const struct {
        std::string name;
        json event;
        json expected;
    } cases[] = {
        {"both pairs",
         {{"x", 1}, {"y", 2.5}, {"toX", -3}, {"toY", 4}},
         {{"x", 2.0}, {"y", 5.0}, {"toX", -6.0}, {"toY", 8.0}}},
        {"x a number, y a string", {{"x", 1}, {"y", "2"}}, {{"x", 1}, {"y", "2"}}},
        {"y missing", {{"type", "move"}, {"x", 1}}, {{"type", "move"}, {"x", 1}}},
        {"only the end point", {{"toX", 1}, {"toY", 2}}, {{"toX", 2.0}, {"toY", 4.0}}},
        {"null members", {{"x", nullptr}, {"y", nullptr}}, {{"x", nullptr}, {"y", nullptr}}},
        {"other members unchanged",
         {{"x", 0}, {"y", 0}, {"ms", 120}, {"who", "a"}},
         {{"x", 0.0}, {"y", 0.0}, {"ms", 120}, {"who", "a"}}},
        {"not an object", json{1, 2}, json{1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json event = c.event;
        convert_pointer_coords(event, twice);
        EXPECT_EQ(event, c.expected);
        // Converted members are written as floating-point numbers.
        for (const char* key : {"x", "y", "toX", "toY"}) {
            if (c.expected.is_object() && c.expected.contains(key) &&
                c.expected[key].is_number_float()) {
                EXPECT_TRUE(event[key].is_number_float()) << key;
            }
        }
    }
}

TEST(PointerLine, WritesCoordinatesThatAreNotFiniteAsNull) {
    json event{{"x", 1}, {"y", 2}};
    convert_pointer_coords(event, [](double, double) {
        return shell::Point{std::numeric_limits<double>::infinity(), std::nan("")};
    });
    EXPECT_EQ(event, (json{{"x", nullptr}, {"y", nullptr}}));
    EXPECT_EQ(point_json({std::nan(""), 3.5}), (json{{"x", nullptr}, {"y", 3.5}}));
}

}  // namespace
