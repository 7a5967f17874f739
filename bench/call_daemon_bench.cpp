/*
 * Measures the cost of one call_daemon request against libcurl doing the same request. A loopback
 * peer answers every connection with one fixed status answer built from kReport and then closes
 * it, and a test home's descriptor points at the peer's port with token "bench". Rounds alternate
 * between call_daemon and a CurlClient. Each round's time per request is kept, and the medians and
 * their ratio are printed. It returns false if the peer cannot start or any request fails.
 */
#include "call_daemon_bench.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <daemon_client.h>
#include <loopback_peer.h>
#include <os/json.h>
#include <test_home.h>

#include "stats.h"

namespace {

using Steady = std::chrono::steady_clock;

// Seven rounds per side, so the median is the 4th sorted round and no single slow round decides
// it.
constexpr int kRounds = 7;
constexpr int kRequestsPerRound = 2000;

constexpr std::string_view kReport =
    R"({"state":"idle","activity":[],"name":"Bench computer","server":"wss://relay",)"
    R"("version":"1.2.3","updating":false,"pausedUntil":null})";

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA. Returning the
// full size*count tells libcurl the chunk was taken; any other value makes curl_easy_perform fail.
std::size_t append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The same request as call_daemon's, with the same headers, on a fresh connection each time,
// and the body read as JSON the same way.
class CurlClient {
  public:
    explicit CurlClient(std::uint16_t port) : m_curl(curl_easy_init()) {
        for (const char* header :
             {"Host: quillod", "Connection: close", "X-Quillod-Token: bench",
              "Content-Type: application/json", "Content-Length: 0", "Accept:"}) {
            m_headers = curl_slist_append(m_headers, header);
        }
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/status";
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        // A new connection for every perform, closed afterwards, so libcurl gets no keep-alive
        // advantage over call_daemon's one connection per request.
        curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(m_curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_body);
    }
    ~CurlClient() {
        curl_slist_free_all(m_headers);
        curl_easy_cleanup(m_curl);
    }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    [[nodiscard]] bool get() {
        // append only ever appends, so without this clear each parse would see every earlier
        // answer's bytes as well.
        m_body.clear();
        return curl_easy_perform(m_curl) == CURLE_OK && os::parse_json(m_body).has_value();
    }

  private:
    CURL* m_curl;
    curl_slist* m_headers = nullptr;
    std::string m_body;
};

// Microseconds per request over one round; negative when a request failed.
template <class Request>
[[nodiscard]] double round_micros(Request&& request) {
    const auto start = Steady::now();
    for (int i = 0; i < kRequestsPerRound; ++i) {
        // The first failure ends the round at once with -1, which the caller's check for a value
        // above 0 rejects.
        if (!request()) {
            return -1;
        }
    }
    // For example, 2000 requests in 0.5 s give 250 microseconds per request.
    return std::chrono::duration<double, std::micro>(Steady::now() - start).count() /
           kRequestsPerRound;
}

}  // namespace

bool bench_call_daemon() {
    const std::string answer = json_http_answer(kReport);
    auto peer = LoopbackPeer::start([&](LoopbackPeer::Connection& connection) {
        connection.send(answer);
        return LoopbackPeer::End::close;
    });
    if (!peer) {
        std::printf("call_daemon: no loopback peer: %s\n", peer.error().c_str());
        return false;
    }
    const TestHome home;
    home.write_descriptor((*peer)->port(), "bench");

    // Global init precedes every easy handle. The inner block destroys CurlClient before
    // curl_global_cleanup runs.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bool ok = true;
    {
        CurlClient curl((*peer)->port());
        std::vector<double> ours;
        std::vector<double> theirs;
        // Alternating rounds, so that both see the same state of the machine.
        for (int round = 0; round < kRounds && ok; ++round) {
            ours.push_back(
                round_micros([] { return call_daemon("GET", "/status", nullptr).has_value(); }));
            theirs.push_back(round_micros([&] { return curl.get(); }));
            // A failed round stops the loop, so no median is printed from partial data.
            ok = ours.back() > 0 && theirs.back() > 0;
        }
        if (ok) {
            // percentile with fraction 0.5 on 7 samples takes rank 3, the middle value.
            const double a = percentile(ours, 0.5);
            const double b = percentile(theirs, 0.5);
            std::printf(
                "call_daemon GET /status, one connection per request: %.1f us per request; "
                "libcurl, fresh connection each: %.1f us; ratio %.2f x libcurl (goal <= 1.0; "
                "median of %d rounds of %d)\n",
                a, b, a / b, kRounds, kRequestsPerRound);
        } else {
            std::printf("call_daemon: a request failed\n");
        }
    }
    curl_global_cleanup();
    return ok;
}
