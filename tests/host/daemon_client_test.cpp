/*
 * Drives call_daemon against a scripted loopback server whose port a temporary HOME's
 * local-api.json names, checking the exact request bytes written and how each kind of answer maps
 * to a JSON value or an error text. Each table case queues one scripted answer and then makes one
 * call, so the queue order matches the call order. The tables pin Content-Length parsing, the
 * error-member rule, header and body size limits, receive timeouts, resets and failed writes, and
 * the cases reported as the daemon not running. The last test needs root and checks that a
 * listener of another user receives no bytes.
 */
#include "daemon_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <array>
#include <cerrno>

#include <gtest/gtest.h>
#include <os/error.h>

#include "json_result_printer.h"
#include "test_server.h"
#include "user_listener.h"

namespace {

using Json = nlohmann::json;
using Result = std::expected<Json, std::string>;
using Then = ScriptedAnswer::Then;
using namespace std::chrono_literals;

// Every refused Content-Length leaves the count at 0, so no body is read and parsing the empty
// body fails with this text.
const std::string kEndOfInput = "EOF while parsing a value at line 1 column 0";

// headers must already end each line in CRLF; the extra CRLF here is the empty line that closes
// the header section.
std::string answer(std::string_view headers, std::string_view body, int status = 200) {
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n" + std::string(headers) + "\r\n" +
           std::string(body);
}

// An answer whose Content-Length is the body's size.
std::string sized(std::string_view body, int status = 200) {
    // For example sized("{}") gives "HTTP/1.1 200 Whatever\r\nContent-Length: 2\r\n\r\n{}".
    return answer("Content-Length: " + std::to_string(body.size()) + "\r\n", body, status);
}

Result error(std::string text) {
    return std::unexpected(std::move(text));
}

// A daemon stand-in on loopback that local-api.json in a temporary HOME points at.
class CallDaemon : public ::testing::Test {
  protected:
    // The token "tok" written here reappears in each request as the X-Quillod-Token header.
    CallDaemon() { home.write_descriptor(server.port(), "tok"); }

    // Queues one answer, then makes a GET /status call; then chooses what the server does once the
    // bytes are sent, such as closing, holding or resetting.
    Result get(std::string bytes, Then then = Then::close, CallOptions options = {}) {
        server.push_answer(std::move(bytes), then);
        return call_daemon("GET", "/status", nullptr, options);
    }

    TestHome home;
    TestServer server;
};

// Even with no body the client sends Content-Length: 0 and the JSON content type.
TEST_F(CallDaemon, GetSendsTheFiveHeaderLinesAndNoBody) {
    server.push_answer(answer("Content-Length: 2\r\n", "{}"));
    EXPECT_EQ(call_daemon("GET", "/history?limit=300", nullptr), Json::object());
    EXPECT_EQ(server.request(),
              "GET /history?limit=300 HTTP/1.1\r\n"
              "Host: quillod\r\n"
              "Connection: close\r\n"
              "X-Quillod-Token: tok\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 0\r\n"
              "\r\n");
}

// nlohmann::json objects keep their members sorted by key, so "B" comes before "b" and "zeta"
// comes last. The é goes out as raw UTF-8, the newline and the quote are escaped, and the slash is
// not.
TEST_F(CallDaemon, PostSendsCompactJsonWithMembersInByteOrder) {
    server.push_answer(answer("Content-Length: 2\r\n", "[]"));
    const Json body = {{"zeta", nullptr},
                       {"alpha", {{"b", "caf\u00e9\n\"/"}, {"B", {1, 2.5, true}}}},
                       {"code", "ABC123"}};
    EXPECT_EQ(call_daemon("POST", "/pair", &body), Json::array());
    const std::string text = R"({"alpha":{"B":[1,2.5,true],"b":"caf)"
                             "\u00e9"
                             R"(\n\"/"},"code":"ABC123","zeta":null})";
    EXPECT_EQ(server.request(),
              "POST /pair HTTP/1.1\r\n"
              "Host: quillod\r\n"
              "Connection: close\r\n"
              "X-Quillod-Token: tok\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: " +
                  std::to_string(text.size()) +
                  "\r\n"
                  "\r\n" +
                  text);
}

// One table row: a label for SCOPED_TRACE, the raw answer bytes, and the expected result.
struct AnswerCase {
    const char* name;
    std::string bytes;
    Result result;
};

// fixture is not used; each case queues exactly one answer and then makes one call.
void expect_results(CallDaemon& fixture, TestServer& server, const std::vector<AnswerCase>& cases) {
    (void)fixture;
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.push_answer(c.bytes);
        EXPECT_EQ(call_daemon("GET", "/status", nullptr), c.result);
    }
}

TEST_F(CallDaemon, ContentLengthRule) {
    const std::string body = R"({"n":123456})";  // 12 bytes
    const Json value = {{"n", 123456}};
    // Accepted forms include any letter case, blanks or Unicode spaces around the digits, a plus
    // sign, leading zeros and LF-only lines. The last count wins, so a malformed later header
    // resets the count to 0. Chunked encoding is not understood. Counts above 2^64 - 1 are
    // malformed, while parsable counts above 64 MiB (67108864) are refused as too large.
    const std::vector<AnswerCase> cases = {
        {"name in any case, blanks around the value", answer("content-LENGTH:  12 \r\n", body),
         value},
        {"plus sign", answer("Content-Length:+12\r\n", body), value},
        {"leading zeros", answer("Content-Length: 012\r\n", body), value},
        {"Unicode white space around the value", answer("Content-Length:\u00a012\u3000\r\n", body),
         value},
        {"LF line ends", "HTTP/1.1 200 OK\nContent-Length: 12\n\n" + body, value},
        {"a line of blanks ends the headers",
         "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n \t \r\n" + body, value},
        {"the last of two counts", answer("Content-Length: 2\r\nContent-Length: 12\r\n", body),
         value},
        {"a malformed later one sets 0",
         answer("Content-Length: 12\r\nContent-Length: x\r\n", body), error(kEndOfInput)},
        {"minus sign", answer("Content-Length: -12\r\n", body), error(kEndOfInput)},
        {"trailing letter", answer("Content-Length: 12x\r\n", body), error(kEndOfInput)},
        {"empty value", answer("Content-Length:\r\n", body), error(kEndOfInput)},
        {"lone plus", answer("Content-Length: +\r\n", body), error(kEndOfInput)},
        {"blank between digits", answer("Content-Length: 1 2\r\n", body), error(kEndOfInput)},
        {"above 2^64 - 1", answer("Content-Length: 18446744073709551616\r\n", body),
         error(kEndOfInput)},
        {"blank before the name", answer(" Content-Length: 12\r\n", body), error(kEndOfInput)},
        {"blank before the colon", answer("Content-Length : 12\r\n", body), error(kEndOfInput)},
        {"chunked, no Content-Length",
         answer("Transfer-Encoding: chunked\r\n", "c\r\n" + body + "\r\n0\r\n\r\n"),
         error(kEndOfInput)},
        {"2^64 - 1", answer("Content-Length: 18446744073709551615\r\n", body),
         error("quillod's answer is too large")},
        {"just above 64 MiB", answer("Content-Length: 67108865\r\n", body),
         error("quillod's answer is too large")},
    };
    expect_results(*this, server, cases);
}

TEST_F(CallDaemon, ErrorMemberRule) {
    // Only an object whose error member is a string becomes an error, whatever the HTTP status.
    // Anything else that parses is returned as the value, even with status 500, and a non-JSON
    // page gives the parser's own text.
    const std::vector<AnswerCase> cases = {
        {"string error with status 500", sized(R"({"error":"x"})", 500), error("x")},
        {"empty string error", sized(R"({"error":""})"), error("")},
        {"object without error, status 500", sized(R"({"ok":true})", 500), Json{{"ok", true}}},
        {"numeric error", sized(R"({"error":42})"), Json{{"error", 42}}},
        {"null error", sized(R"({"error":null})"), Json{{"error", nullptr}}},
        {"object error", sized(R"({"error":{"m":"x"}})"), Json{{"error", {{"m", "x"}}}}},
        {"an array", sized(R"(["error","x"])"), Json{"error", "x"}},
        {"a string", sized(R"("err")"), Json("err")},
        {"a page instead of JSON", sized("<h1>x</h1>", 404),
         error("invalid literal at line 1 column 1")},
    };
    expect_results(*this, server, cases);
}

TEST_F(CallDaemon, FailureTexts) {
    // A stream that ends before the empty line after the headers is cut short. Header bytes must
    // be valid UTF-8, and a short body gives read_exact's text. Bytes past Content-Length are
    // ignored, so the second answer in the same bytes is never read.
    const std::vector<AnswerCase> cases = {
        {"nothing at all", "", error("quillod's answer was cut short")},
        {"ends before the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n",
         error("quillod's answer was cut short")},
        {"ends inside a header line", "HTTP/1.1 200 OK\r\nContent-Len",
         error("quillod's answer was cut short")},
        {"header not UTF-8", answer("X-Name: caf\xE9\r\nContent-Length: 2\r\n", "{}"),
         error("stream did not contain valid UTF-8")},
        {"body cut short", answer("Content-Length: 10\r\n", "{}"),
         error("failed to fill whole buffer")},
        {"body not JSON", sized("{\n\"a\" 1}"),
         error("unexpected number literal; expected ':' at line 2 column 5")},
        {"bytes after the body and a second answer are not read",
         answer("Content-Length: 2\r\n", "{}garbage") + sized(R"({"error":"x"})"), Json::object()},
    };
    expect_results(*this, server, cases);
}

TEST_F(CallDaemon, HeaderBounds) {
    const std::string body = "[1]";
    // 3 bytes for "X: " plus 16380 plus 1 for "\n" makes 16384 bytes, the longest header line
    // allowed.
    const std::string longest(16 * 1024 - 4, 'x');  // "X: " + value + "\n" is 16 KiB
    const std::vector<AnswerCase> cases = {
        {"a 16 KiB header line",
         "HTTP/1.1 200 OK\nX: " + longest + "\nContent-Length: 3\n\n" + body, Json{1}},
        {"a longer header line",
         "HTTP/1.1 200 OK\nX: " + longest + "x\nContent-Length: 3\n\n" + body,
         error("quillod's answer has too long a header")},
        {"a header section above 64 KiB",
         [&] {
             // Five of these lines make 81920 bytes, above the 65536-byte header limit even though
             // each line alone fits.
             std::string headers;
             for (int i = 0; i < 5; ++i) {
                 headers += "X: " + longest + "\n";
             }
             return "HTTP/1.1 200 OK\n" + headers + "Content-Length: 3\n\n" + body;
         }(),
         error("quillod's answer has too long a header")},
    };
    expect_results(*this, server, cases);
}

// All three setups give the same text: no descriptor, a token with CR LF that the descriptor
// parser refuses, and a port whose listener has closed.
TEST(CallDaemonUnreachable, IsNotRunningYet) {
    const TestHome home;
    EXPECT_EQ(call_daemon("GET", "/status", nullptr), error("quillod isn't running yet"))
        << "no local-api.json";
    home.write_descriptor("{\"port\": 1, \"token\": \"a\r\nb\"}");
    EXPECT_EQ(call_daemon("GET", "/status", nullptr), error("quillod isn't running yet"))
        << "a token that would split the request";
    // The server made and destroyed in the inner scope leaves a loopback port whose listener has
    // since closed.
    std::uint16_t closed_port = 0;
    {
        TestServer closed;
        closed_port = closed.port();
    }
    home.write_descriptor(closed_port, "t");
    EXPECT_EQ(call_daemon("GET", "/status", nullptr), error("quillod isn't running yet"))
        << "nothing listening";
}

TEST_F(CallDaemon, ReceiveTimeOutEndsTheWait) {
    // The default wait is 30 s; 50 ms keeps this test short.
    EXPECT_EQ(CallOptions{}.receive_timeout, 30s);
    const CallOptions options{.receive_timeout = 50ms};
    // A receive timeout comes back as the system text for EAGAIN.
    const Result timed_out = error(os::os_error_text(EAGAIN));
    // Then::hold keeps the connection open without sending more, so the client waits out the
    // timeout, first with no bytes and then with 2 of 10 body bytes.
    EXPECT_EQ(get("", Then::hold, options), timed_out) << "in the header section";
    EXPECT_EQ(get(answer("Content-Length: 10\r\n", "{}"), Then::hold, options), timed_out)
        << "in the body";
    // Releases the connections the server was told to hold.
    server.close_held();
}

TEST_F(CallDaemon, AResetConnectionGivesTheSystemText) {
    EXPECT_EQ(get("", Then::reset), error(os::os_error_text(ECONNRESET)));
}

TEST_F(CallDaemon, AFailedWriteGivesTheSystemText) {
    // More than the socket buffers hold with the server's small window, so the write is still
    // going when the peer resets.
    const Json body = std::string(8 << 20, 'a');
    server.push_answer("", Then::reset_before_reading);
    const Result result = call_daemon("POST", "/pair", &body);
    ASSERT_FALSE(result.has_value());
    // Either text can come, depending on whether the write or the reset is noticed first.
    EXPECT_TRUE(result.error() == os::os_error_text(EPIPE) ||
                result.error() == os::os_error_text(ECONNRESET))
        << result.error();
}

// A listener of another user on the port that local-api.json names, as any local user may bind
// it while the daemon is down.
TEST(CallDaemonPeer, AListenerOfAnotherUserGetsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can listen as another user";
    }
    constexpr uid_t kNobody = 65534;
    const TestHome home;
    // The listener belongs to uid kNobody and does not accept by itself, so a client's connection
    // waits in its queue.
    const Listener stranger =
        as_user(kNobody, [] { return listen_loopback(AF_INET, Handshake::waits_to_be_accepted); });
    ASSERT_GE(stranger.fd.get(), 0) << os::os_error_text(errno);
    home.write_descriptor(stranger.port, "tok");
    const Json body = {{"code", "SECRET42"}};
    // The client connects and closes without writing, and gives the not-running text even though
    // something listened.
    EXPECT_EQ(call_daemon("POST", "/pair", &body, {.receive_timeout = 200ms}),
              error("quillod isn't running yet"));

    // The client connected and has closed again: what it sent waits on the connection.
    pollfd queue{.fd = stranger.fd.get(), .events = POLLIN, .revents = 0};
    // A timeout of 0 only checks that a connection is already queued.
    ASSERT_EQ(::poll(&queue, 1, 0), 1) << "no connection came";
    const os::FileDescriptor connection = as_user(kNobody, [&] {
        return os::FileDescriptor(::accept4(stranger.fd.get(), nullptr, nullptr, 0));
    });
    ASSERT_GE(connection.get(), 0) << os::os_error_text(errno);
    std::size_t received = 0;
    std::array<char, 4096> buffer{};
    // Reads until end of stream, which a client that closed without writing reaches at once.
    for (ssize_t got = 0; (got = ::read(connection.get(), buffer.data(), buffer.size())) > 0;) {
        received += static_cast<std::size_t>(got);
    }
    EXPECT_EQ(received, 0u) << "bytes came before the client closed";
}

}  // namespace
