/*
 * Runs scripted answers on a LoopbackPeer whose connections each have a thread and read their own
 * requests. The accepting thread calls accept(), which makes the record for the new index and
 * takes the next queued answer, before that connection's thread calls serve(). serve() then reads
 * or waits, publishes the request, and sends and ends as scripted. All shared state sits behind
 * m_mutex, and m_changed wakes request() whenever a record or a request appears.
 */
#include "test_server.h"

#include <chrono>

#include <gtest/gtest.h>

TestServer::TestServer() {
    auto peer = LoopbackPeer::start(
        [this](LoopbackPeer::Connection& connection) { return serve(connection); },
        LoopbackPeer::Options{
            .side_by_side = true,
            .read_first = false,
            // A small fixed receive window, so that a client writing a large request is still
            // writing when the server resets the connection.
            .receive_window = 16 * 1024,
            .on_accept = [this](std::size_t index) { accept(index); },
        });
    // On failure m_peer stays null, port() gives 0, and the test is already marked as failed.
    if (!peer) {
        ADD_FAILURE() << peer.error();
        return;
    }
    m_peer = std::move(*peer);
}

TestServer::~TestServer() {
    // The peer goes first, so every serving thread has ended before the held sockets close; no
    // hold answer can add to m_held after it is cleared.
    m_peer.reset();
    close_held();
}

std::uint16_t TestServer::port() const {
    return m_peer ? m_peer->port() : 0;
}

void TestServer::push_answer(ScriptedAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

std::optional<std::string> TestServer::request(std::size_t index) {
    std::unique_lock lock(m_mutex);
    // Waits up to ten seconds. The predicate covers both a connection not yet accepted and one
    // whose request is still coming.
    const bool arrived = m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
        return index < m_connections.size() && m_connections[index].request.has_value();
    });
    if (!arrived) {
        return std::nullopt;
    }
    return m_connections[index].request;
}

std::size_t TestServer::connection_count() {
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

void TestServer::send(std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    if (!m_held.empty()) {
        (void)send_all(m_held.back().get(), bytes);
    }
}

void TestServer::close_held() {
    std::lock_guard lock(m_mutex);
    m_held.clear();
}

void TestServer::accept(std::size_t index) {
    std::lock_guard lock(m_mutex);
    // Indexes arrive in order from the single accepting thread, so the resize only adds the one
    // new record. Answers are matched to connections in accept order, not in the order requests
    // arrive.
    m_connections.resize(index + 1);
    if (!m_answers.empty()) {
        m_connections[index].answer = std::move(m_answers.front());
        m_answers.pop_front();
    }
    m_changed.notify_all();
}

LoopbackPeer::End TestServer::serve(LoopbackPeer::Connection& connection) {
    using Then = ScriptedAnswer::Then;
    std::optional<ScriptedAnswer> answer;
    {
        std::lock_guard lock(m_mutex);
        // The record exists, because on_accept ran on the accepting thread before this
        // connection's thread started.
        answer = std::move(m_connections[connection.index()].answer);
    }
    const bool reads = !answer || answer->then != Then::reset_before_reading;
    if (reads) {
        (void)connection.read();
    } else {
        // Not before the request begins: a client sends nothing until it has seen who its peer
        // is, and a peer gone by then is no peer of its own.
        (void)connection.wait_for_close(10000);
    }
    {
        std::lock_guard lock(m_mutex);
        // Stored even when the read failed, so request() gives what arrived before the client
        // stopped.
        m_connections[connection.index()].request = std::string(connection.request());
        m_changed.notify_all();
    }
    if (!answer) {
        return LoopbackPeer::End::close;
    }
    if (answer->then != Then::reset_before_reading) {
        (void)connection.send(answer->bytes);
    }
    switch (answer->then) {
        case Then::close:
            return LoopbackPeer::End::close;
        case Then::reset:
        case Then::reset_before_reading:
            return LoopbackPeer::End::reset;
        // take() leaves the peer an fd of -1, so returning close neither resets nor ends the held
        // stream.
        case Then::hold: {
            std::lock_guard lock(m_mutex);
            m_held.push_back(connection.take());
            return LoopbackPeer::End::close;
        }
    }
    // Not reached for any listed Then; it keeps a return on every path.
    return LoopbackPeer::End::close;
}
