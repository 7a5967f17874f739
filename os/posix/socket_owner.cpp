#include "socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <cerrno>
#include <cstring>

#include "os/error.h"
#include "os/file_descriptor.h"

namespace os::socket_owner {
namespace {

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// Answers are a little over a hundred bytes; room for many more attributes than the kernel adds.
constexpr std::size_t kAnswerRoom = 8192;

// The kernel answers within the send; the bound only keeps a lost answer from stalling a caller.
constexpr timeval kAnswerWait{.tv_sec = 1, .tv_usec = 0};

template <class Value>
[[nodiscard]] Value read_as(std::span<const std::byte> bytes) {
    Value value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

[[nodiscard]] std::expected<void, std::string> send_request(int fd,
                                                            std::span<const std::byte> bytes) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t sent = ::sendto(fd, bytes.data(), bytes.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (sent == static_cast<ssize_t>(bytes.size())) {
            return {};
        }
        if (sent >= 0) {
            return std::unexpected(std::string("the kernel took part of the socket request"));
        }
        if (errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
}

// One datagram, from the kernel alone: a message from another process is no answer.
[[nodiscard]] std::expected<std::size_t, std::string> receive_answer(int fd,
                                                                     std::span<std::byte> room) {
    for (;;) {
        sockaddr_nl sender{};
        iovec piece{.iov_base = room.data(), .iov_len = room.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd, &message, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(os_error_text(errno));
        }
        if ((message.msg_flags & MSG_TRUNC) != 0) {
            return std::unexpected(std::string("the kernel's answer does not fit"));
        }
        if (sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
            return std::unexpected(std::string("an answer that is not the kernel's"));
        }
        return static_cast<std::size_t>(got);
    }
}

}  // namespace

std::vector<std::byte> request(const End& local, const End& remote, std::uint32_t sequence) {
    Request message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No NLM_F_DUMP: the kernel looks the one socket up by its ends instead of walking them all.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.body.sdiag_family = AF_INET;
    message.body.sdiag_protocol = IPPROTO_TCP;
    message.body.idiag_states = ~0U;
    message.body.id.idiag_sport = local.port;
    message.body.id.idiag_src[0] = local.address;
    message.body.id.idiag_dport = remote.port;
    message.body.id.idiag_dst[0] = remote.address;
    message.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::vector<std::byte> bytes(sizeof message);
    std::memcpy(bytes.data(), &message, sizeof message);
    return bytes;
}

std::expected<Entry, std::string> decode(std::span<const std::byte> answer, std::uint32_t sequence,
                                         std::uint16_t local_port) {
    if (answer.size() < sizeof(nlmsghdr)) {
        return std::unexpected(std::string("a short answer from the kernel"));
    }
    const auto header = read_as<nlmsghdr>(answer);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > answer.size()) {
        return std::unexpected(std::string("a short answer from the kernel"));
    }
    if (header.nlmsg_seq != sequence) {
        return std::unexpected(std::string("the kernel's answer to another request"));
    }
    const auto payload = answer.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    if (header.nlmsg_type == NLMSG_ERROR) {
        if (payload.size() < sizeof(int)) {
            return std::unexpected(std::string("a short answer from the kernel"));
        }
        const int error = read_as<int>(payload);
        if (error == 0) {
            return std::unexpected(std::string("the kernel acknowledged without an answer"));
        }
        return std::unexpected("the kernel knows no socket for the peer: " + os_error_text(-error));
    }
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return std::unexpected("an answer of type " + std::to_string(header.nlmsg_type) +
                               " from the kernel");
    }
    if (payload.size() < sizeof(inet_diag_msg)) {
        return std::unexpected(std::string("a short answer from the kernel"));
    }
    const auto found = read_as<inet_diag_msg>(payload);
    if (found.id.idiag_sport != local_port) {
        return std::unexpected(std::string("the kernel answered about another socket"));
    }
    return Entry{.state = found.idiag_state, .uid = found.idiag_uid};
}

std::expected<Entry, std::string> ask_kernel(const End& local, const End& remote) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    const FileDescriptor owned(fd);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    // Each question has a socket of its own, so any number tells its answer from a stray one.
    constexpr std::uint32_t kSequence = 1;
    if (auto sent = send_request(fd, request(local, remote, kSequence)); !sent) {
        return std::unexpected(std::move(sent.error()));
    }
    std::vector<std::byte> room(kAnswerRoom);
    const auto got = receive_answer(fd, room);
    if (!got) {
        return std::unexpected(got.error());
    }
    return decode(std::span(room).first(*got), kSequence, local.port);
}

std::expected<std::uint32_t, std::string> owner(const End& local, const End& remote) {
    auto found = ask_kernel(local, remote);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    // While the server's side of the handshake is still on (a listener with TCP_DEFER_ACCEPT
    // keeps it so until data comes), the peer is a request socket, which the kernel reports as
    // user 0 whoever made the listener. The listener alone is asked for then: it is the socket
    // that owns the request.
    if (found->state == TCP_SYN_RECV) {
        found = ask_kernel(local, End{});
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        if (found->state != TCP_LISTEN) {
            return std::unexpected(std::string("no listener for the peer's half-open socket"));
        }
    }
    // An established socket carries its owner's id; so does the listener, which the kernel
    // reports when no socket holds the connection and which would take what is sent. The
    // closing states may be sockets that no process holds, shown with user 0.
    if (found->state != TCP_ESTABLISHED && found->state != TCP_LISTEN) {
        return std::unexpected("the peer's socket is in TCP state " + std::to_string(found->state) +
                               ", which shows no owner");
    }
    return found->uid;
}

}  // namespace os::socket_owner
