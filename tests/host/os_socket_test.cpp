#include <os/env.h>
#include <os/error.h>
#include <os/paths.h>
#include <os/socket.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "test_home.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;

TEST(OsError, NamesTheSystemMessageAndCode) {
    EXPECT_EQ(os::os_error_text(ECONNREFUSED), "Connection refused (os error 111)");
}

TEST(WriteFully, GoesOnAfterPartialWrites) {
    std::string sent;
    const auto result = os::write_fully("abcdefg", [&](std::string_view rest) {
        const std::size_t taken = std::min<std::size_t>(rest.size(), 3);
        sent.append(rest.substr(0, taken));
        return std::expected<std::size_t, std::string>(taken);
    });
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(sent, "abcdefg");
}

TEST(WriteFully, AStepThatTakesNothingEndsTheWrite) {
    int calls = 0;
    const auto result = os::write_fully("abc", [&](std::string_view) {
        ++calls;
        return std::expected<std::size_t, std::string>(calls == 1 ? 1 : 0);
    });
    EXPECT_EQ(result, std::unexpected(std::string("failed to write whole buffer")));
    EXPECT_EQ(calls, 2);
}

TEST(WriteFully, PassesAnErrorOn) {
    const auto result = os::write_fully("abc", [](std::string_view) {
        return std::expected<std::size_t, std::string>(std::unexpect, "broken");
    });
    EXPECT_EQ(result, std::unexpected(std::string("broken")));
}

TEST(Socket, ConnectsWritesAndReads) {
    TestServer server;
    server.push_answer("pong");
    auto socket = os::Socket::connect_loopback(server.port());
    ASSERT_TRUE(socket.has_value()) << socket.error();
    ASSERT_TRUE(socket->write_all("PING / HTTP/1.1\r\n\r\n").has_value());
    EXPECT_EQ(server.request(), "PING / HTTP/1.1\r\n\r\n");

    std::string answer;
    std::vector<char> buffer(16);
    for (;;) {
        const auto received = socket->read_some(buffer);
        ASSERT_TRUE(received.has_value()) << received.error();
        if (*received == 0) {
            break;
        }
        answer.append(buffer.data(), *received);
    }
    EXPECT_EQ(answer, "pong");
}

TEST(Socket, ARefusedConnectGivesTheSystemText) {
    std::uint16_t port = 0;
    {
        TestServer closed;
        port = closed.port();
    }
    const auto socket = os::Socket::connect_loopback(port);
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error(), os::os_error_text(ECONNREFUSED));
}

TEST(Socket, AReceiveTimeOutFailsTheRead) {
    TestServer server;
    server.push_answer("", ScriptedAnswer::Then::hold);
    auto socket = os::Socket::connect_loopback(server.port());
    ASSERT_TRUE(socket.has_value()) << socket.error();
    EXPECT_FALSE(socket->set_receive_timeout(0ms).has_value());
    ASSERT_TRUE(socket->set_receive_timeout(20ms).has_value());
    ASSERT_TRUE(socket->write_all("GET / HTTP/1.1\r\n\r\n").has_value());
    char byte = 0;
    const auto received = socket->read_some(std::span(&byte, 1));
    EXPECT_EQ(received, std::unexpected(os::os_error_text(EAGAIN)));
}

// Every variable the program reads goes by one rule: unset or not valid UTF-8 counts as empty.
TEST(Env, ReadsUnicodeTextAndCountsAnythingElseAsEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> value;  // none: unset
        const char* text;
    };
    const Case cases[] = {
        {"ASCII", "/home/x", "/home/x"},
        {"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"empty", "", ""},
        {"unset", std::nullopt, ""},
        {"Latin-1", "caf\xE9", ""},
        {"a lone continuation byte", "/home/\x80x", ""},
        {"an encoded surrogate", "\xED\xA0\x80", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv variable("QUILLORY_TEST_VALUE", c.value);
        EXPECT_EQ(os::env_text("QUILLORY_TEST_VALUE"), c.text);
    }
}

TEST(Paths, ExecutablePathIsThisProgram) {
    const auto path = os::executable_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "os_tests");
}

}  // namespace
