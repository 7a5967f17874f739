#include "test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// An abortive close: the peer's next receive or send fails with ECONNRESET or EPIPE.
void reset(int fd) {
    // Setting l_onoff to 1 with l_linger 0 makes close() send an RST instead of a FIN.
    const linger option{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd);
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a vanished peer into EPIPE instead of a SIGPIPE that would
        // end the test process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // On a zero return or any error other than EINTR, the rest of the bytes is dropped without
        // notice.
        if (sent <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// The Content-Length of a request's header section (without its blank line), 0 without one.
std::size_t request_body_length(std::string_view head) {
    std::size_t length = 0;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) {
            end = head.size();
        }
        // The line is lowercased so the header matches in any case. For example, "Content-Length:
        // 12" becomes "content-length: 12", and strtoull, starting 15 characters in, skips the
        // space and yields 12. If the header appears more than once, the last one wins.
        std::string line(head.substr(start, end - start));
        for (char& c : line) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (line.starts_with("content-length:")) {
            length = std::strtoull(line.c_str() + 15, nullptr, 10);
        }
        start = end + 2;
    }
    return length;
}

}  // namespace

TestServer::TestServer() {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return;
    }
    m_wake_read = wake[0];
    m_wake_write = wake[1];
    // The descriptors are close-on-exec, so processes started during a test do not inherit them.
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small fixed receive window, inherited by every accepted connection, so that a client
    // writing a large request is still writing when the server resets the connection.
    const int window = 16 * 1024;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was value-initialised, so sin_port is 0 and the kernel picks a free port, which
    // getsockname then reads back into m_port.
    socklen_t size = sizeof address;
    if (m_listen_fd < 0 ||
        ::bind(m_listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 16) != 0 ||
        ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ADD_FAILURE() << "listen on 127.0.0.1: " << std::strerror(errno);
        return;
    }
    m_port = ntohs(address.sin_port);
    // The accept thread is started only once every descriptor it uses is in place.
    m_acceptor = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
    // Every wait in the server threads also watches the wake pipe, which stays readable now.
    if (m_wake_write >= 0) {
        // Nothing ever reads this byte, so the pipe stays readable for every later poll as well.
        const char byte = 0;
        (void)::write(m_wake_write, &byte, 1);
    }
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    // The workers are joined only after the acceptor has ended, so no new worker can be added
    // while this loop runs.
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    close_held();
    for (int fd : {m_listen_fd, m_wake_read, m_wake_write}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void TestServer::push_answer(ScriptedAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

std::optional<std::string> TestServer::request(std::size_t index) {
    std::unique_lock lock(m_mutex);
    // accept_loop adds an empty entry when a connection arrives, and serve fills it in later. The
    // wait therefore ends only once the whole request has been read, not merely accepted.
    const bool arrived = m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
        return index < m_requests.size() && m_requests[index].has_value();
    });
    if (!arrived) {
        return std::nullopt;
    }
    return m_requests[index];
}

std::size_t TestServer::connection_count() {
    std::lock_guard lock(m_mutex);
    // The count includes connections whose requests are still being read.
    return m_requests.size();
}

void TestServer::send(std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    // Only the most recently held connection receives the bytes.
    if (!m_held.empty()) {
        send_all(m_held.back(), bytes);
    }
}

void TestServer::close_held() {
    std::lock_guard lock(m_mutex);
    for (int fd : m_held) {
        ::close(fd);
    }
    m_held.clear();
}

bool TestServer::wait_readable(int fd) {
    pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0},
                     {.fd = m_wake_read, .events = POLLIN, .revents = 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A readable wake pipe returns false even when fd is readable too, so shutdown wins over
        // new data.
        return fds[1].revents == 0;
    }
}

void TestServer::accept_loop() {
    for (;;) {
        if (!wait_readable(m_listen_fd)) {
            return;
        }
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The lock is held while the worker is created, so the worker's first locked step waits
        // until the bookkeeping is done.
        std::lock_guard lock(m_mutex);
        std::optional<ScriptedAnswer> answer;
        if (!m_answers.empty()) {
            answer = std::move(m_answers.front());
            m_answers.pop_front();
        }
        const std::size_t index = m_requests.size();
        m_requests.emplace_back();
        m_workers.emplace_back([this, fd, index, answer = std::move(answer)]() mutable {
            serve(fd, index, std::move(answer));
        });
        m_changed.notify_all();
    }
}

std::string TestServer::read_request(int fd) {
    std::string bytes;
    std::optional<std::size_t> total;
    char buffer[65536];
    // Reading goes on until the blank line after the headers appears, and then up to the headers
    // plus the body. For example, headers ending at offset 40 with a Content-Length of 10 give a
    // total of 40 + 4 + 10 = 54 bytes. End of stream, an error or the wake pipe also stops the
    // loop.
    while (!total || bytes.size() < *total) {
        if (!wait_readable(fd)) {
            break;
        }
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(received));
        if (!total) {
            if (const auto end = bytes.find("\r\n\r\n"); end != std::string::npos) {
                total = end + 4 + request_body_length(std::string_view(bytes).substr(0, end));
            }
        }
    }
    return bytes;
}

void TestServer::serve(int fd, std::size_t index, std::optional<ScriptedAnswer> answer) {
    using Then = ScriptedAnswer::Then;
    // For reset_before_reading, the request is recorded as an empty string and nothing is read.
    const bool reads = !answer || answer->then != Then::reset_before_reading;
    std::string request = reads ? read_request(fd) : std::string();
    {
        std::lock_guard lock(m_mutex);
        m_requests[index] = std::move(request);
        m_changed.notify_all();
    }
    // A connection with no scripted answer is closed after its request is read, and no reply is
    // sent.
    if (!answer) {
        ::close(fd);
        return;
    }
    if (answer->then != Then::reset_before_reading) {
        send_all(fd, answer->bytes);
    }
    switch (answer->then) {
        case Then::close:
            ::close(fd);
            break;
        case Then::reset:
        case Then::reset_before_reading:
            reset(fd);
            break;
        // The descriptor now belongs to m_held until close_held() runs, which the destructor also
        // calls.
        case Then::hold: {
            std::lock_guard lock(m_mutex);
            m_held.push_back(fd);
            break;
        }
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        m_old = old;
    }
    set(value);
}

void ScopedEnv::set(const std::optional<std::string>& value) const {
    if (value) {
        ::setenv(m_name, value->c_str(), 1);
    } else {
        ::unsetenv(m_name);
    }
}

TestHome::TestHome() {
    if (const char* old = std::getenv("HOME")) {
        m_old_home = old;
    }
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the path of the folder it
    // created.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillory-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    m_home = pattern;
    std::filesystem::create_directory(data());
    ::setenv("HOME", m_home.c_str(), 1);
}

// HOME is restored first, and the folder is then removed; any removal error is ignored.
TestHome::~TestHome() {
    if (m_old_home) {
        ::setenv("HOME", m_old_home->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_home, ignored);
}

void TestHome::write_descriptor(std::string_view bytes) const {
    // trunc replaces whatever an earlier call wrote.
    std::ofstream(data() / "local-api.json", std::ios::binary | std::ios::trunc) << bytes;
}

void TestHome::write_descriptor(std::uint16_t port, std::string_view token) const {
    write_descriptor(nlohmann::json{{"port", port}, {"token", token}}.dump());
}
