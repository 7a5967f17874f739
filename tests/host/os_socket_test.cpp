#include <os/env.h>
#include <os/error.h>
#include <os/paths.h>
#include <os/socket.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "posix/socket_table.h"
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

// Lines as Linux writes them on a little-endian machine: a connection from port 0x84F6 to a
// listener of user 999 on 127.0.0.1:0xBDE3, accepted or not, and one to a dual-stack listener.
constexpr std::string_view kIpv4Table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:BDE3 00000000:0000 0A 00000000:00000001 00:00000000 00000000   999        0 "
    "33926 2 00000000ee738b9c 100 0 0 10 0\n"
    "   1: 0100007F:2000 0100007F:84F6 06 00000000:00000000 03:00000F2E 00000000     0        0 "
    "0 3 0000000015d6a6a3\n"
    "   2: 0100007F:BDE3 0100007F:84F6 01 00000000:00000000 00:00000000 00000000   999        0 "
    "0 1 0000000026831e04 20 0 0 10 -1\n"
    "   3: 0100007F:84F6 0100007F:BDE3 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "24219 2 0000000006fe236a 20 0 0 10 -1\n"
    "   4: 0100007F:3000 0100007F:84F6 03 00000000:00000000 02:000000C8 00000000  1001        0 "
    "0 1 0000000026831e04 20 0 0 10 -1\n";
constexpr std::string_view kIpv6Table =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:9041 00000000000000000000000000000000:0000 0A "
    "00000000:00000001 00:00000000 00000000   999        0 43386 2 0000000038ea1bfc 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:9041 0000000000000000FFFF00000100007F:D426 01 "
    "00000000:00000000 00:00000000 00000000   998        0 0 1 00000000f5ca9168 20 0 0 10 -1\n"
    "   2: 00000000000000000000000001000000:9042 00000000000000000000000001000000:D426 01 "
    "00000000:00000000 00:00000000 00000000   997        0 0 1 00000000f5ca9168 20 0 0 10 -1\n";

TEST(TcpTable, FindsTheOwnerOfTheSocketWithBothEnds) {
    using os::tcp_table::End;
    const auto loopback = [](std::uint16_t port) {
        return os::tcp_table::ipv4_end({127, 0, 0, 1}, port);
    };
    End ipv6_loopback{.port = 0xD426};
    ipv6_loopback.address[15] = 1;
    End ipv6_loopback_listener = ipv6_loopback;
    ipv6_loopback_listener.port = 0x9042;
    struct Case {
        const char* name;
        std::string_view table;
        End local;
        End remote;
        std::optional<std::uint32_t> owner;
    };
    const Case cases[] = {
        {"an IPv4 peer", kIpv4Table, loopback(0xBDE3), loopback(0x84F6), 999},
        {"the other end of the pair", kIpv4Table, loopback(0x84F6), loopback(0xBDE3), 1000},
        {"a handshake still on shows the listener's owner", kIpv4Table, loopback(0x3000),
         loopback(0x84F6), 1001},
        {"TIME_WAIT shows no owner", kIpv4Table, loopback(0x2000), loopback(0x84F6), std::nullopt},
        {"a listener is no connection's peer", kIpv4Table, loopback(0xBDE3), loopback(0),
         std::nullopt},
        {"another port", kIpv4Table, loopback(0xBDE4), loopback(0x84F6), std::nullopt},
        {"another remote port", kIpv4Table, loopback(0xBDE3), loopback(0x84F7), std::nullopt},
        {"an IPv4 end in a dual-stack socket", kIpv6Table, loopback(0x9041), loopback(0xD426), 998},
        {"an IPv6 peer", kIpv6Table, ipv6_loopback_listener, ipv6_loopback, 997},
        {"IPv6 ::1 is not 127.0.0.1", kIpv6Table, loopback(0x9042), loopback(0xD426), std::nullopt},
        {"no table", "", loopback(0xBDE3), loopback(0x84F6), std::nullopt},
        {"a cut line", "   2: 0100007F:BDE3 0100007F:84F6 01 00000000:00000000 00:00000000",
         loopback(0xBDE3), loopback(0x84F6), std::nullopt},
        {"a bad user id", "   2: 0100007F:BDE3 0100007F:84F6 01 0:0 00:0 0 9x9 0 0\n",
         loopback(0xBDE3), loopback(0x84F6), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os::tcp_table::owner(c.table, c.local, c.remote), c.owner);
    }
}

// A listener of this process that never accepts: the connection waits in its queue.
struct Listener {
    os::FileDescriptor fd;
    std::uint16_t port = 0;
};

Listener listen_loopback(int family) {
    Listener listener{os::FileDescriptor(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))};
    if (listener.fd.get() < 0) {
        return listener;
    }
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
        // Dual-stack, as a daemon that listens on every address may be.
        const int off = 0;
        (void)::setsockopt(listener.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_addr = in6addr_any;
        size = sizeof ipv6;
    } else {
        auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
        ipv4.sin_family = AF_INET;
        ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof ipv4;
    }
    if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener.fd.get(), 4) != 0 ||
        ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return Listener{os::FileDescriptor(-1)};
    }
    listener.port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return listener;
}

TEST(Socket, APeerOfThisProcessIsOfItsOwnUser) {
    {
        SCOPED_TRACE("accepted");
        TestServer server;
        auto socket = os::Socket::connect_loopback(server.port());
        ASSERT_TRUE(socket.has_value()) << socket.error();
        EXPECT_EQ(socket->peer_user(), os::effective_user());
    }
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "waiting to be accepted" : "dual-stack, not accepted");
        const Listener listener = listen_loopback(family);
        if (listener.fd.get() < 0 && family == AF_INET6) {
            continue;  // a system without IPv6
        }
        ASSERT_GE(listener.fd.get(), 0) << os::os_error_text(errno);
        auto socket = os::Socket::connect_loopback(listener.port);
        ASSERT_TRUE(socket.has_value()) << socket.error();
        EXPECT_EQ(socket->peer_user(), os::effective_user());
    }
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
