/*
 * Checks how the data folder is derived from HOME, which descriptor texts
 * parse_local_api_descriptor accepts, and that connect_daemon reads local-api.json anew on each
 * call, connects to the named port and prepares the token header. The folder cases set and unset
 * HOME directly while a TestHome is alive. The connection cases use TestServer listeners on
 * loopback.
 */
#include "daemon_client.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "test_server.h"

namespace {

struct FolderCase {
    const char* name;
    // nullopt means HOME is unset, as opposed to set to an empty string.
    std::optional<const char*> home;  // none: unset
    const char* folder;
};

TEST(DataFolder, JoinsHomeAndDotQuillory) {
    // An unset, empty or non-UTF-8 HOME gives the relative ".quillory"; a trailing slash is not
    // doubled.
    const FolderCase cases[] = {
        {"unset", std::nullopt, ".quillory"},
        {"empty", "", ".quillory"},
        {"plain", "/home/x", "/home/x/.quillory"},
        {"ends with a slash", "/home/x/", "/home/x/.quillory"},
        {"relative", "x", "x/.quillory"},
        {"not valid UTF-8", "/home/\xE9", ".quillory"},
        {"UTF-8", "/home/\xC3\xA9", "/home/\xC3\xA9/.quillory"},
    };
    // Must outlive the loop, since every case overwrites or removes HOME.
    const TestHome restores_home;
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.home) {
            ::setenv("HOME", *c.home, 1);
        } else {
            ::unsetenv("HOME");
        }
        EXPECT_EQ(data_folder(), std::filesystem::path(c.folder));
    }
}

struct DescriptorCase {
    const char* name;
    std::string_view bytes;
    std::optional<LocalApiDescriptor> descriptor;
};

TEST(LocalApiDescriptor, AcceptsOnlyAnUnsignedPortAndAStringToken) {
    using D = LocalApiDescriptor;
    using namespace std::string_view_literals;
    // Accepted: exactly one JSON object with white space around it, a port that is an unsigned
    // integer from 0 to 65535, and a string token. A later repeat of a member wins, so an earlier
    // bad value does no harm. Refused: a byte-order mark, any float even if whole, any negative
    // including -0, tokens with CR, LF, tab, NUL or DEL, and anything other than a single object.
    const DescriptorCase cases[] = {
        {"valid", R"({"port": 4100, "token": "abc"})", D{4100, "abc"}},
        {"white space around", " \r\n\t{\"port\":1,\"token\":\"t\"} \n", D{1, "t"}},
        {"other members ignored", R"({"pid": 7, "port": 2, "token": "t", "x": null})", D{2, "t"}},
        {"the later repeated member counts", R"({"port": 1, "port": 3, "token": 5, "token": "u"})",
         D{3, "u"}},
        {"empty token", R"({"port": 5, "token": ""})", D{5, ""}},
        {"escaped token", R"({"port": 5, "token": "a\"\u00e9/"})", D{5, "a\"\u00e9/"}},
        {"port 65535", R"({"port": 65535, "token": "t"})", D{65535, "t"}},
        {"port 0", R"({"port": 0, "token": "t"})", D{0, "t"}},
        {"byte-order mark", "\xEF\xBB\xBF{\"port\": 1, \"token\": \"t\"}", std::nullopt},
        {"port 65536", R"({"port": 65536, "token": "t"})", std::nullopt},
        {"port 80.0", R"({"port": 80.0, "token": "t"})", std::nullopt},
        {"port 8e1", R"({"port": 8e1, "token": "t"})", std::nullopt},
        {"port as a string", R"({"port": "80", "token": "t"})", std::nullopt},
        {"port -1", R"({"port": -1, "token": "t"})", std::nullopt},
        {"port -0", R"({"port": -0, "token": "t"})", std::nullopt},
        {"port beyond 64 bits", R"({"port": 18446744073709551616, "token": "t"})", std::nullopt},
        {"port missing", R"({"token": "t"})", std::nullopt},
        {"port null", R"({"port": null, "token": "t"})", std::nullopt},
        {"token missing", R"({"port": 1})", std::nullopt},
        {"token a number", R"({"port": 1, "token": 12})", std::nullopt},
        {"token null", R"({"port": 1, "token": null})", std::nullopt},
        {"token with CR LF", R"({"port": 1, "token": "t\r\nX-Evil: 1"})", std::nullopt},
        {"token with a tab", R"({"port": 1, "token": "a\tb"})", std::nullopt},
        {"token with NUL", R"({"port": 1, "token": "a\u0000b"})", std::nullopt},
        {"token with DEL", "{\"port\": 1, \"token\": \"a\x7F\"}", std::nullopt},
        {"trailing garbage", R"({"port": 1, "token": "t"} x)", std::nullopt},
        {"two values", R"({"port": 1, "token": "t"}{})", std::nullopt},
        {"an array", R"([{"port": 1, "token": "t"}])", std::nullopt},
        {"empty file", "", std::nullopt},
        {"not UTF-8", "{\"port\": 1, \"token\": \"\xFF\"}", std::nullopt},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto descriptor = parse_local_api_descriptor(c.bytes);
        // Presence is compared first, and ASSERT stops the case before an absent descriptor is
        // dereferenced.
        ASSERT_EQ(descriptor.has_value(), c.descriptor.has_value());
        if (descriptor) {
            EXPECT_EQ(descriptor->port, c.descriptor->port);
            EXPECT_EQ(descriptor->token, c.descriptor->token);
        }
    }
}

TEST(ConnectDaemon, ConnectsWithTheTokenHeader) {
    const TestHome home;
    TestServer server;
    // An empty token still gives a header line, only with no value.
    for (const char* token : {"s3cret", ""}) {
        SCOPED_TRACE(token);
        home.write_descriptor(server.port(), token);
        const auto connection = connect_daemon();
        ASSERT_TRUE(connection.has_value());
        EXPECT_EQ(connection->token_header, "X-Quillod-Token: " + std::string(token) + "\r\n");
    }
    EXPECT_EQ(server.request(0), "") << "connected, nothing sent, closed when dropped";
}

TEST(ConnectDaemon, GivesNoneWithoutAUsableFileOrListener) {
    const TestHome home;
    EXPECT_FALSE(connect_daemon().has_value()) << "no file";

    // A directory at the descriptor's path counts as no usable file.
    std::filesystem::create_directory(home.data() / "local-api.json");
    EXPECT_FALSE(connect_daemon().has_value()) << "a folder in its place";
    std::filesystem::remove(home.data() / "local-api.json");

    TestServer server;
    // The port arrives as a string, so the descriptor is refused before any connection is tried.
    home.write_descriptor(R"({"port": ")" + std::to_string(server.port()) + R"(", "token": "t"})");
    EXPECT_FALSE(connect_daemon().has_value()) << "port as a string";
    EXPECT_EQ(server.connection_count(), 0u) << "a refused file is never connected to";

    // Port 0 parses as a descriptor, yet connect_daemon still gives none.
    home.write_descriptor(0, "t");
    EXPECT_FALSE(connect_daemon().has_value()) << "port 0";

    std::uint16_t closed_port = 0;
    {
        TestServer closed;
        closed_port = closed.port();
    }
    home.write_descriptor(closed_port, "t");
    EXPECT_FALSE(connect_daemon().has_value()) << "nothing listening";
}

// The second call follows the rewritten file to the other server with the new token, so nothing is
// cached between calls.
TEST(ConnectDaemon, ReadsTheFileAnewEachTime) {
    const TestHome home;
    TestServer first;
    TestServer second;
    home.write_descriptor(first.port(), "one");
    ASSERT_EQ(connect_daemon()->token_header, "X-Quillod-Token: one\r\n");
    home.write_descriptor(second.port(), "two");
    ASSERT_EQ(connect_daemon()->token_header, "X-Quillod-Token: two\r\n");
    // Each server got a connection, one from each call.
    EXPECT_TRUE(first.request(0).has_value());
    EXPECT_TRUE(second.request(0).has_value());
}

}  // namespace
