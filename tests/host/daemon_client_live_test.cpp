/*
 * Runs the real client against a daemon program spawned as a child process, checking a status
 * query, a refused and an accepted pairing, the daemon's own log of the requests it got, and the
 * text the client gives once the daemon is gone. TestDaemon spawns the child with a filtered
 * environment. The test polls for the descriptor file the child writes. stop kills and reaps the
 * child, and the destructor calls it too, so a failed assertion cannot leave the process running.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_client.h"
#include "json_result_printer.h"
#include "test_server.h"

extern char** environ;

namespace {

using Json = nlohmann::json;

// The stand-in daemon, started the way the program starts it, in the test's HOME.
class TestDaemon {
  public:
    // Copies this process's environment without any QUILLOD_TEST_ variable, then adds only the
    // pairing code that the test's right and wrong attempts depend on.
    TestDaemon() {
        // Its own settings come from the environment; none may leak in from outside the test.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with("QUILLOD_TEST_")) {
                environment.emplace_back(*entry);
            }
        }
        environment.emplace_back("QUILLOD_TEST_PAIR_CODE=PAIR42");
        // envp points into the strings held by environment, so that vector must stay alive and
        // unchanged until posix_spawn has returned.
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        // The argv strings are copied into locals because posix_spawn takes non-const char*
        // arguments.
        std::string program = QUILLORY_TEST_DAEMON;
        std::string run = "run";
        std::string app = "--app";
        char* argv[] = {program.data(), run.data(), app.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output is redirected to /dev/null; standard error stays inherited from the
        // test.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number instead of setting errno, which is why strerror is
        // given error.
        const int error =
            ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            ADD_FAILURE() << "posix_spawn " << program << ": " << std::strerror(error);
            // A failed spawn leaves no child, so stop and the destructor do nothing.
            m_pid = -1;
        }
    }

    ~TestDaemon() { stop(); }

    // Waits, for a few seconds at most, until the daemon has written its local-api.json.
    [[nodiscard]] bool wait_until_listening(const std::filesystem::path& data) const {
        // Polls every 10 ms for up to 10 seconds; the file's existence is the only sign of
        // readiness that is checked.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(data / "local-api.json")) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // SIGKILL followed by waitpid reaps the child; resetting m_pid makes the destructor's second
    // call a no-op after an explicit stop.
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

  private:
    pid_t m_pid = -1;
};

// Gives the lines without their newline characters; a missing file gives an empty vector.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(CallDaemonLive, TalksToTheTestDaemonUntilItStops) {
    // home is made before the daemon because the child copies this process's environment at spawn
    // time and must run in the test's HOME.
    const TestHome home;
    TestDaemon daemon;
    ASSERT_TRUE(daemon.wait_until_listening(home.data()));

    // call_daemon finds the daemon through the same local-api.json that wait_until_listening
    // waited for.
    const auto status = call_daemon("GET", "/status", nullptr);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ((*status)["state"], "unpaired");
    EXPECT_EQ((*status)["activity"], Json::array());

    const Json wrong = {{"code", "NOPE00"}, {"server", "wss://relay.example"}};
    const auto refused = call_daemon("POST", "/pair", &wrong);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "That code didn't work. Check the code in the app and try again.");

    const Json right = {{"code", "PAIR42"}, {"server", "wss://relay.example"}};
    const auto paired = call_daemon("POST", "/pair", &right);
    ASSERT_TRUE(paired.has_value()) << paired.error();
    EXPECT_EQ((*paired)["state"], "idle");

    // The daemon logs each request line, then a tab and the compact body when there is one, so
    // this checks the exact three requests in the order they were sent.
    EXPECT_EQ(lines_of(home.data() / "requests.log"),
              (std::vector<std::string>{
                  "GET /status HTTP/1.1",
                  R"(POST /pair HTTP/1.1	{"code":"NOPE00","server":"wss://relay.example"})",
                  R"(POST /pair HTTP/1.1	{"code":"PAIR42","server":"wss://relay.example"})",
              }));

    // A SIGKILLed daemon cannot remove its descriptor, so the client finds the file but nothing
    // listening, and reports the daemon as not running.
    daemon.stop();
    EXPECT_EQ(call_daemon("GET", "/status", nullptr),
              std::unexpected(std::string("quillod isn't running yet")));
}

}  // namespace
