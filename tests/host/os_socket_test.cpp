/*
 * Tests the host OS layer: error text, a write loop that carries on after partial writes, loopback
 * TCP sockets, decoding the kernel's sock_diag answer that names a peer's owner, environment
 * reading and the executable path. Each socket test scripts a TestServer with push_answer before
 * the client connects, then reads back the request the server received. The owner-decoding test
 * builds netlink datagrams by hand with the answer helper and passes them to decode with the
 * expected sequence number and port. That reaches every rejection path without a kernel. The
 * peer-user test instead opens real listeners, and runs them as another uid only when the test
 * runs as root.
 */
#include <os/env.h>
#include <os/error.h>
#include <os/paths.h>
#include <os/socket.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "posix/socket_owner.h"
#include "test_home.h"
#include "test_server.h"
#include "user_listener.h"

namespace {

using namespace std::chrono_literals;

TEST(OsError, NamesTheSystemMessageAndCode) {
    // The expected text fixes the format: the system's message, then the numeric code in
    // parentheses after "os error".
    EXPECT_EQ(os::os_error_text(ECONNREFUSED), "Connection refused (os error 111)");
}

// The step takes at most 3 bytes per call, so "abcdefg" goes out in calls of 3, 3 and 1 bytes.
// write_fully must pass on only the unwritten rest each time, or bytes would repeat in sent.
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

// The first call takes one byte and the second takes none. write_fully must stop at a step that
// makes no progress and return its own error rather than loop, which is why exactly two calls are
// counted.
TEST(WriteFully, AStepThatTakesNothingEndsTheWrite) {
    int calls = 0;
    const auto result = os::write_fully("abc", [&](std::string_view) {
        ++calls;
        return std::expected<std::size_t, std::string>(calls == 1 ? 1 : 0);
    });
    EXPECT_EQ(result, std::unexpected(std::string("failed to write whole buffer")));
    EXPECT_EQ(calls, 2);
}

// The step's error text must come back unchanged, not replaced by write_fully's own message.
TEST(WriteFully, PassesAnErrorOn) {
    const auto result = os::write_fully("abc", [](std::string_view) {
        return std::expected<std::size_t, std::string>(std::unexpect, "broken");
    });
    EXPECT_EQ(result, std::unexpected(std::string("broken")));
}

TEST(Socket, ConnectsWritesAndReads) {
    TestServer server;
    // The answer is queued before the connect, so the server has it ready when the request
    // arrives.
    server.push_answer("pong");
    auto socket = os::Socket::connect_loopback(server.port());
    ASSERT_TRUE(socket.has_value()) << socket.error();
    ASSERT_TRUE(socket->write_all("PING / HTTP/1.1\r\n\r\n").has_value());
    // request() gives the bytes the server read, which shows that write_all delivered the whole
    // request.
    EXPECT_EQ(server.request(), "PING / HTTP/1.1\r\n\r\n");

    std::string answer;
    std::vector<char> buffer(16);
    // The loop reads in 16-byte pieces until a read returns zero, which marks the peer's end of
    // the stream, so an answer split over several reads still joins into one string.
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
    // hold keeps the connection open without answering, so the read below can only end through the
    // receive timeout.
    server.push_answer("", ScriptedAnswer::Then::hold);
    auto socket = os::Socket::connect_loopback(server.port());
    ASSERT_TRUE(socket.has_value()) << socket.error();
    // A zero timeout must be rejected with an error. Only the 20 ms one that follows is set.
    EXPECT_FALSE(socket->set_receive_timeout(0ms).has_value());
    ASSERT_TRUE(socket->set_receive_timeout(20ms).has_value());
    ASSERT_TRUE(socket->write_all("GET / HTTP/1.1\r\n\r\n").has_value());
    char byte = 0;
    const auto received = socket->read_some(std::span(&byte, 1));
    // An expired receive timeout must surface as the text of EAGAIN, not as a zero-length read
    // that would look like the end of the stream.
    EXPECT_EQ(received, std::unexpected(os::os_error_text(EAGAIN)));
}

// The kernel's answer as it lies in the datagram: a header, then an inet_diag_msg or an error.
// Built in a room of fixed size, whose bound GCC sees, rather than in a vector that grows.
std::vector<std::byte> answer(std::uint16_t type, std::uint32_t sequence, const void* body,
                              std::size_t size, std::size_t cut = 0) {
    // The room holds a header plus at most 256 body bytes. It is zero-filled, so the bytes between
    // the header and NLMSG_HDRLEN, if any, are zero.
    std::array<std::byte, NLMSG_HDRLEN + 256> room{};
    // Both checks keep the memcpy and the returned range inside the room: a body larger than 256
    // bytes, or a cut longer than the whole message, fails the test and yields an empty answer.
    if (size > room.size() - NLMSG_HDRLEN || cut > NLMSG_HDRLEN + size) {
        ADD_FAILURE() << "an answer of " << size << " bytes, cut by " << cut;
        return {};
    }
    nlmsghdr header{};
    // nlmsg_len always states the full length, even when bytes are cut off below, so a cut answer
    // claims more bytes than it carries; the short-answer cases rely on that mismatch.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + size);
    header.nlmsg_type = type;
    header.nlmsg_seq = sequence;
    std::memcpy(room.data(), &header, sizeof header);
    std::memcpy(room.data() + NLMSG_HDRLEN, body, size);
    // cut removes bytes from the end. For example, a cut of 8 on an established message leaves
    // NLMSG_HDRLEN + sizeof(inet_diag_msg) - 8 bytes.
    return {room.begin(), room.begin() + static_cast<std::ptrdiff_t>(NLMSG_HDRLEN + size - cut)};
}

TEST(SocketOwner, DecodesTheKernelsAnswer) {
    using os::socket_owner::Entry;
    constexpr std::uint32_t kSequence = 7;
    // The port is kept in network byte order, as idiag_sport holds it, and the same value is
    // handed to decode as the socket asked about.
    const std::uint16_t port = htons(0xBDE3);
    // Builds a minimal inet_diag_msg with only the family, state, uid and source port set, and
    // every other field zero.
    const auto socket = [&](std::uint8_t state, std::uint32_t uid) {
        inet_diag_msg found{};
        found.idiag_family = AF_INET;
        found.idiag_state = state;
        found.idiag_uid = uid;
        found.id.idiag_sport = port;
        return found;
    };
    const inet_diag_msg established = socket(TCP_ESTABLISHED, 1000);
    const inet_diag_msg request = socket(TCP_SYN_RECV, 0);
    // Identical to the established socket except for its source port, so only the port check can
    // reject it.
    inet_diag_msg other_port = established;
    other_port.id.idiag_sport = htons(0xBDE4);
    // The attributes that follow the message, as the kernel adds them.
    std::array<std::byte, sizeof established + 24> with_attributes{};
    // The message sits at the front and the 24 zero bytes after it stand in for the attributes, so
    // decode must accept a body longer than an inet_diag_msg.
    std::memcpy(with_attributes.data(), &established, sizeof established);
    // Builds the body of an NLMSG_ERROR message. A negative errno reports a failure; 0 makes it a
    // bare acknowledgement.
    const auto refusal = [](int error) {
        nlmsgerr refused{};
        refused.error = error;
        return refused;
    };
    const nlmsgerr no_socket = refusal(-ENOENT);
    const nlmsgerr acknowledged = refusal(0);
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        std::expected<Entry, std::string> entry;
    };
    // Reduces an Entry to its state and uid so that the decoded and expected results compare with
    // EXPECT_EQ; an error passes through as its text.
    const auto state_and_uid = [](const std::expected<Entry, std::string>& entry) {
        return entry ? std::expected<std::pair<int, std::uint32_t>, std::string>(
                           std::pair<int, std::uint32_t>(entry->state, entry->uid))
                     : std::unexpected(entry.error());
    };
    // Cut sizes used below: cutting sizeof established + 4 leaves NLMSG_HDRLEN - 4 bytes, too few
    // for a header. The "too small" message is whole but its body is 8 bytes short of an
    // inet_diag_msg. The error body has 2 bytes, less than its int code. The NLMSG_DONE case
    // expects the numeric type in the text, which for NLMSG_DONE is 3.
    const Case cases[] = {
        {"an established socket and its owner",
         answer(SOCK_DIAG_BY_FAMILY, kSequence, &established, sizeof established),
         Entry{.state = TCP_ESTABLISHED, .uid = 1000}},
        {"attributes after the message",
         answer(SOCK_DIAG_BY_FAMILY, kSequence, with_attributes.data(), with_attributes.size()),
         Entry{.state = TCP_ESTABLISHED, .uid = 1000}},
        {"a request socket comes with its state for the caller to judge",
         answer(SOCK_DIAG_BY_FAMILY, kSequence, &request, sizeof request),
         Entry{.state = TCP_SYN_RECV, .uid = 0}},
        {"no such socket", answer(NLMSG_ERROR, kSequence, &no_socket, sizeof no_socket),
         std::unexpected("the kernel knows no socket for the peer: " + os::os_error_text(ENOENT))},
        {"an acknowledgement alone",
         answer(NLMSG_ERROR, kSequence, &acknowledged, sizeof acknowledged),
         std::unexpected(std::string("the kernel acknowledged without an answer"))},
        {"a message cut short",
         answer(SOCK_DIAG_BY_FAMILY, kSequence, &established, sizeof established, 8),
         std::unexpected(std::string("a short answer from the kernel"))},
        {"a header cut short",
         answer(SOCK_DIAG_BY_FAMILY, kSequence, &established, sizeof established,
                sizeof established + 4),
         std::unexpected(std::string("a short answer from the kernel"))},
        {"a message too small to be a socket",
         answer(SOCK_DIAG_BY_FAMILY, kSequence, &established, sizeof established - 8),
         std::unexpected(std::string("a short answer from the kernel"))},
        {"an error too small to hold its code", answer(NLMSG_ERROR, kSequence, &no_socket, 2),
         std::unexpected(std::string("a short answer from the kernel"))},
        {"the answer to another request",
         answer(SOCK_DIAG_BY_FAMILY, kSequence + 1, &established, sizeof established),
         std::unexpected(std::string("the kernel's answer to another request"))},
        {"a message of another type", answer(NLMSG_DONE, kSequence, &established, sizeof(int)),
         std::unexpected(std::string("an answer of type 3 from the kernel"))},
        {"another socket", answer(SOCK_DIAG_BY_FAMILY, kSequence, &other_port, sizeof other_port),
         std::unexpected(std::string("the kernel answered about another socket"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is decoded with the same kSequence and port, so the "another request" and
        // "another socket" cases differ from the first case in only one field.
        EXPECT_EQ(state_and_uid(os::socket_owner::decode(c.bytes, kSequence, port)),
                  state_and_uid(c.entry));
    }
}

TEST(Socket, APeerIsOfTheUserWhoAcceptedItOrMadeItsListener) {
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* name;
        int family;
        Handshake handshake;
        uid_t user;
    };
    // The effective uid is the one sockets are made under, and the expected owner for this user's
    // cases.
    const uid_t self = ::geteuid();
    const Case cases[] = {
        {"IPv4, waiting to be accepted", AF_INET, Handshake::waits_to_be_accepted, self},
        {"IPv4, accepted", AF_INET, Handshake::accepted, self},
        {"IPv4, handshake deferred", AF_INET, Handshake::deferred, self},
        {"dual-stack, waiting to be accepted", AF_INET6, Handshake::waits_to_be_accepted, self},
        {"dual-stack, accepted", AF_INET6, Handshake::accepted, self},
        {"dual-stack, handshake deferred", AF_INET6, Handshake::deferred, self},
        // Root alone can make sockets of another user; for root a request socket's user 0
        // would pass as its own.
        {"another user's IPv4 listener", AF_INET, Handshake::waits_to_be_accepted, kNobody},
        {"accepted by another user", AF_INET, Handshake::accepted, kNobody},
        {"another user's deferred handshake", AF_INET, Handshake::deferred, kNobody},
        {"another user's dual-stack listener", AF_INET6, Handshake::waits_to_be_accepted, kNobody},
        {"another user's deferred dual-stack handshake", AF_INET6, Handshake::deferred, kNobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases for another user run only as root; for any other user they are skipped rather than
        // failed.
        if (c.user != self && self != 0) {
            continue;
        }
        // An accepted connection is this user's listener's, taken by the user of the case.
        const uid_t maker = c.handshake == Handshake::accepted ? self : c.user;
        // The listener is made inside as_user with maker, so it belongs to that user; for an
        // accepted case maker is always self.
        const Listener listener =
            as_user(maker, [&] { return listen_loopback(c.family, c.handshake); });
        // Only an IPv6 listener that cannot be made is skipped. An IPv4 failure falls through to
        // the assertion below and fails the test.
        if (listener.fd.get() < 0 && c.family == AF_INET6) {
            continue;  // a system without IPv6
        }
        ASSERT_GE(listener.fd.get(), 0) << os::os_error_text(errno);
        auto socket = os::Socket::connect_loopback(listener.port);
        ASSERT_TRUE(socket.has_value()) << socket.error();
        // -1 means no accepted socket. The descriptor lives until the end of the iteration, so the
        // accepted socket still exists when peer_user asks.
        os::FileDescriptor accepted(-1);
        if (c.handshake == Handshake::accepted) {
            // The accept itself runs as the case's user, so in "accepted by another user" the
            // connection ends up with kNobody although the listener is self's.
            accepted = as_user(c.user, [&] {
                return os::FileDescriptor(::accept4(listener.fd.get(), nullptr, nullptr, 0));
            });
            ASSERT_GE(accepted.get(), 0) << os::os_error_text(errno);
        }
        if (c.handshake == Handshake::deferred) {
            // Nothing to accept: the connection is still the listener's request socket.
            pollfd queue{.fd = listener.fd.get(), .events = POLLIN, .revents = 0};
            // A zero-timeout poll returning 0 shows that nothing is ready to accept, so the
            // connection is still on the listener's side as a request socket.
            ASSERT_EQ(::poll(&queue, 1, 0), 0);
        }
        // Asked from the client's end, peer_user must name the user of the server end in each of
        // the three handshake states.
        const auto peer = socket->peer_user();
        ASSERT_TRUE(peer.has_value()) << peer.error();
        EXPECT_EQ(*peer, c.user);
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
    // Each iteration makes its own ScopedEnv, and it is destroyed before the next case sets the
    // same name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv variable("QUILLORY_TEST_VALUE", c.value);
        // The Latin-1 and encoded-surrogate cases show that values are checked as strict UTF-8, as
        // os::is_valid_utf8 is in its own tests.
        EXPECT_EQ(os::env_text("QUILLORY_TEST_VALUE"), c.text);
    }
}

TEST(Paths, ExecutablePathIsThisProgram) {
    const auto path = os::executable_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_TRUE(path->is_absolute());
    // The filename check ties the test to the test binary being named os_tests.
    EXPECT_EQ(path->filename(), "os_tests");
}

}  // namespace
