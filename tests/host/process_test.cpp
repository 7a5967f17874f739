/*
 * Tests the host's process layer on Linux: spawning a child with chosen arguments, the null device
 * as input, redirected output and a list of descriptors handed on; reaping it and reading its exit
 * status; and the append-only log, private folders, instance lock and executable path. Most spawn
 * tests go through run_shell, which points both output streams at one log file in a TempDir,
 * blocks without reaping, reaps through try_wait and reads the log back. Two tests start a copy of
 * this test program whose environment tells it to do one job and exit. PrivateFiles pins the umask
 * at 022 for its tests and restores it afterwards.
 */
#include <os/file_descriptor.h>
#include <os/file_lock.h>
#include <os/paths.h>
#include <os/process.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fresh, uniquely named folder under the system temporary directory, removed with all it holds
// on destruction; copying is deleted so that only one object ever removes it. If mkdtemp fails,
// m_path stays empty.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillory-process-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a writable
        // std::string and not a literal.
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing, for example when a test
        // already removed something inside.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Binary mode so nothing is translated; a file that cannot be opened yields an empty string,
// because a failed stream's iterator already equals the end iterator.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Blocks until the process has ended, leaving it for try_wait to reap.
void wait_until_ended(const os::Child& child) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child waitable, so its status is still there for try_wait to
    // collect. The ASSERT returns only from this helper.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
}

// Null device as input, both output streams given as nullopt and no handed-on descriptors beyond
// the defaults.
std::expected<os::Child, std::string> spawn_plain(const std::filesystem::path& executable,
                                                  std::vector<std::string> arguments) {
    return os::spawn({
        .executable = executable,
        .arguments = std::move(arguments),
        .stdin_null = true,
        .stdout_fd = std::nullopt,
        .stderr_fd = std::nullopt,
    });
}

bool is_reaped(int pid) {
    // WNOHANG keeps this from blocking: a running child gives 0 and an unreaped one gives its pid,
    // so only -1 with ECHILD means no child of ours has this pid any more.
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Runs a shell command line with standard output and error in one log file and waits for it.
struct ShellRun {
    // Empty when the spawn or try_wait failed.
    std::optional<os::ExitStatus> status;
    std::string output;
};

// The log is opened for append, so a caller running several scripts in one TempDir must remove it
// between runs.
ShellRun run_shell(const TempDir& dir, const std::string& script,
                   std::vector<std::string> extra = {}, std::vector<int> handed_on = {}) {
    std::expected<os::FileDescriptor, std::string> log = os::open_for_append(dir.path() / "log");
    EXPECT_TRUE(log.has_value());
    // With sh -c the word after the script is $0, so extra arguments start at $1 and "$@" sees
    // them alone.
    std::vector<std::string> arguments{"-c", script, "sh"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::expected<os::Child, std::string> child = os::spawn({
        .executable = "/bin/sh",
        .arguments = arguments,
        .stdin_null = true,
        .stdout_fd = log->get(),
        .stderr_fd = log->get(),
        .handed_on_fds = std::move(handed_on),
    });
    // A failed spawn gives an empty status and empty output, which then fails the caller's
    // expectations as well.
    if (!child) {
        ADD_FAILURE() << child.error();
        return {};
    }
    wait_until_ended(*child);
    std::expected<std::optional<os::ExitStatus>, std::string> ended = child->try_wait();
    EXPECT_TRUE(ended.has_value());
    // value_or keeps a failed try_wait from throwing; the EXPECT above has already recorded it.
    return {ended.value_or(std::nullopt), read_file(dir.path() / "log")};
}

TEST(Spawn, PassesArgumentsAndRedirectsOutputAndErrorInOrder) {
    TempDir dir;
    const ShellRun run =
        run_shell(dir, R"(printf '%s|' "$@"; echo out; echo err >&2; echo out2)", {"run", "--app"});
    EXPECT_EQ(run.status, os::ExitStatus{0});
    // printf ends each argument with | and no newline, so "out" joins the first line; "err"
    // landing between the two outs shows both streams share one file and keep write order.
    EXPECT_EQ(run.output, "run|--app|out\nerr\nout2\n");
}

TEST(Spawn, StandardInputIsTheNullDevice) {
    TempDir dir;
    // $$ is the shell's own pid, so /proc/$$/fd/0 names the shell's standard input.
    EXPECT_EQ(run_shell(dir, "readlink /proc/$$/fd/0").output, "/dev/null\n");
}

// Descriptors of this process at numbers of the test's choosing, closed when it goes.
class PlacedDescriptors {
  public:
    // Opens the null device at `number`, with or without close-on-exec.
    bool place(int number, bool close_on_exec) {
        // F_GETFD succeeds only on an open descriptor; refusing a taken number keeps the test from
        // replacing and later closing one it does not own.
        if (::fcntl(number, F_GETFD) != -1) {
            ADD_FAILURE() << "descriptor " << number << " is taken already";
            return false;
        }
        // The temporary is close-on-exec so it cannot leak into a child started meanwhile by
        // another thread.
        const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (opened < 0) {
            return false;
        }
        // dup3 sets the wanted flag on the new number alone; the number was checked free above, so
        // it differs from opened and dup3 cannot fail with EINVAL for equal descriptors.
        const int placed = ::dup3(opened, number, close_on_exec ? O_CLOEXEC : 0);
        ::close(opened);
        if (placed != number) {
            return false;
        }
        m_fds.emplace_back(placed);
        return true;
    }

  private:
    std::vector<os::FileDescriptor> m_fds;
};

TEST(Spawn, ChildGetsItsStandardStreamsAndTheHandedOnDescriptorsAlone) {
    TempDir dir;
    // Beside the log that becomes the child's output: descriptors left without close-on-exec,
    // as careless libraries leave them, between and around close-on-exec ones, as the host
    // opens its own.
    PlacedDescriptors host;
    // Numbers well above what the test otherwise opens, so the child's listing shows only these
    // and the standard three.
    for (const auto& [number, close_on_exec] :
         {std::pair{200, false}, {201, true}, {202, false}, {203, true}, {204, false}}) {
        ASSERT_TRUE(host.place(number, close_on_exec));
    }
    struct Case {
        const char* name;
        std::vector<int> handed_on;
        const char* seen;  // the child's descriptors
    };
    const Case cases[] = {
        {"none handed on", {}, "0\n1\n2\n"},
        {"one handed on", {201}, "0\n1\n2\n201\n"},
        {"two, with one not handed on between", {201, 203}, "0\n1\n2\n201\n203\n"},
        {"the highest, above a gap", {204}, "0\n1\n2\n204\n"},
        {"the lowest, below all the others", {200}, "0\n1\n2\n200\n"},
        {"handed on twice and out of order", {203, 201, 203}, "0\n1\n2\n201\n203\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ls lists the shell's descriptors, not its own, and prints one per line because its
        // output is not a terminal.
        const ShellRun run = run_shell(dir, "ls /proc/$$/fd", {}, c.handed_on);
        EXPECT_EQ(run.status, os::ExitStatus{0});
        // 200, 202 and 204 are never expected, so descriptors left inheritable in the host must
        // still not reach the child unless handed on; the log descriptor is absent too.
        EXPECT_EQ(run.output, c.seen);
        // Removed so the next case's append starts from an empty file.
        std::filesystem::remove(dir.path() / "log");
    }
    // A standard stream is the child's own; it cannot be handed on in place.
    std::expected<os::Child, std::string> child = os::spawn({
        .executable = "/bin/true",
        .arguments = {},
        .stdin_null = true,
        .stdout_fd = std::nullopt,
        .stderr_fd = std::nullopt,
        .handed_on_fds = {201, STDERR_FILENO},
    });
    // The whole spawn fails with the system's text for EBADF even though 201 alone would be valid.
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), "Bad file descriptor (os error 9)");
}

TEST(Spawn, ChildStartsWithDefaultSignalHandling) {
    TempDir dir;
    // An ignored disposition and a blocked mask both survive exec unless the spawn resets them, so
    // the child seeing neither shows that it does.
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigset_t old_mask;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    // Prints the hexadecimal SigBlk mask, then SigIgn, in the order /proc lists them.
    const ShellRun run =
        run_shell(dir, "sed -n 's/^SigBlk:\\t//p; s/^SigIgn:\\t//p' /proc/$$/status");

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    std::signal(SIGPIPE, old);
    const std::size_t line_end = run.output.find('\n');
    ASSERT_NE(line_end, std::string::npos) << run.output;
    const unsigned long long child_blocked =
        std::stoull(run.output.substr(0, line_end), nullptr, 16);
    const unsigned long long child_ignored =
        std::stoull(run.output.substr(line_end + 1), nullptr, 16);
    // Bit n-1 stands for signal n; SIGTERM, 15, is bit 14, so 0x4000 in the blocked mask would
    // fail this.
    EXPECT_EQ(child_blocked & (1ULL << (SIGTERM - 1)), 0U);
    EXPECT_EQ(child_ignored & (1ULL << (SIGPIPE - 1)), 0U);
}

TEST(Spawn, StartFailuresAreTheSystemsErrorText) {
    TempDir dir;
    // Created through an ofstream, so the file has no execute bit under any usual umask.
    std::ofstream(dir.path() / "not-executable") << "#!/bin/sh\n";
    struct Case {
        const char* name;
        std::filesystem::path executable;
        const char* error;
    };
    // Each text is the system's message for the errno with its number in parentheses; a folder
    // fails exec with EACCES, an empty path with ENOENT.
    const Case cases[] = {
        {"missing file", dir.path() / "quillod", "No such file or directory (os error 2)"},
        {"empty path", "", "No such file or directory (os error 2)"},
        {"no execute permission", dir.path() / "not-executable", "Permission denied (os error 13)"},
        {"a folder", dir.path(), "Permission denied (os error 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::expected<os::Child, std::string> child = spawn_plain(c.executable, {});
        ASSERT_FALSE(child.has_value());
        EXPECT_EQ(child.error(), c.error);
    }
}

TEST(Child, TryWaitGivesTheExitCodeOrNoneForASignal) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* script;
        std::optional<int> code;
    };
    // A normal exit gives its code; a shell that kills itself by signal gives a status with no
    // code.
    const Case cases[] = {
        {"success", "exit 0", 0},
        {"failure", "exit 1", 1},
        {"restart request", "exit 75", 75},
        {"killed", "kill -KILL $$", std::nullopt},
        {"terminated", "kill -TERM $$", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_shell(dir, c.script).status, os::ExitStatus{c.code});
    }
}

TEST(Child, ReapsOnceAndKeepsTheAnswer) {
    std::expected<os::Child, std::string> child = spawn_plain("/bin/sh", {"-c", "exit 3"});
    ASSERT_TRUE(child.has_value());
    wait_until_ended(*child);
    // The first try_wait reaps, which is_reaped then confirms; the second still gives 3, so the
    // answer is kept rather than asked of the system again.
    EXPECT_EQ(child->try_wait().value(), os::ExitStatus{3});
    EXPECT_TRUE(is_reaped(child->pid()));
    EXPECT_EQ(child->try_wait().value(), os::ExitStatus{3});
    // Its id may already name another process: nothing is sent.
    EXPECT_TRUE(child->terminate().has_value());
}

TEST(Child, RunningUntilTerminated) {
    std::expected<os::Child, std::string> child = spawn_plain("/bin/sleep", {"1000"});
    ASSERT_TRUE(child.has_value());
    // A value holding nullopt means still running, as against an error.
    EXPECT_EQ(child->try_wait().value(), std::nullopt);
    ASSERT_TRUE(child->terminate().has_value());
    wait_until_ended(*child);
    // Ended by signal, so the status carries no code.
    EXPECT_EQ(child->try_wait().value(), os::ExitStatus{std::nullopt});
    EXPECT_TRUE(is_reaped(child->pid()));
}

TEST(Child, ReleasingTheHandleLeavesTheProcessRunning) {
    int pid = -1;
    {
        std::expected<os::Child, std::string> child = spawn_plain("/bin/sleep", {"1000"});
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
        os::Child moved = std::move(*child);
        // The moved-from handle gives an error rather than an answer about the process.
        EXPECT_FALSE(child->try_wait().has_value());
    }
    // Neither handle's destruction killed or reaped the process; the test then kills and reaps it
    // itself so no sleep is left behind.
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(Log, AppendsAndCreatesButNeverTruncates) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "quillod.log";
    std::ofstream(path) << "earlier run\n";
    for (const char* line : {"one\n", "two\n"}) {
        std::expected<os::FileDescriptor, std::string> log = os::open_for_append(path);
        ASSERT_TRUE(log.has_value());
        // The duplicate shares the open file description and so its append mode; both are expected
        // close-on-exec.
        std::expected<os::FileDescriptor, std::string> second = os::duplicate(*log);
        ASSERT_TRUE(second.has_value());
        EXPECT_NE(::fcntl(log->get(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(::fcntl(second->get(), F_GETFD) & FD_CLOEXEC, 0);
        ASSERT_EQ(::write(log->get(), line, 4), 4);
        ASSERT_EQ(::write(second->get(), "+\n", 2), 2);
    }
    // The earlier content survives both opens, and each write lands at the end in the order made.
    EXPECT_EQ(read_file(path), "earlier run\none\n+\ntwo\n+\n");

    std::expected<os::FileDescriptor, std::string> fresh = os::open_for_append(dir.path() / "new");
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "new"));
    // A missing parent folder is not created, so the open fails with ENOENT.
    EXPECT_EQ(os::open_for_append(dir.path() / "missing" / "quillod.log").error(),
              "No such file or directory (os error 2)");
}

// A copy of this test program, run with QUILLORY_HEIR_REPORT, is started as a restart starts
// the new instance, with the lock handed on; it takes the lock as the program does and writes
// which descriptor it got and whether that one is close-on-exec.
TEST(InstanceLock, TheNewInstanceAdoptsTheHandedOnLockAndMakesItCloseOnExecAgain) {
    // Taken only in the copy spawned below, which runs this test alone because of its gtest
    // filter.
    if (const char* report = std::getenv("QUILLORY_HEIR_REPORT")) {
        auto found = os::lock_file(std::getenv("QUILLORY_HEIR_LOCK"));
        std::ofstream out(report);
        // lock_file gives an error, an empty optional when the lock is held elsewhere, or the held
        // descriptor.
        if (found && *found) {
            out << (*found)->get() << " "
                << ((::fcntl((*found)->get(), F_GETFD) & FD_CLOEXEC) != 0 ? "close-on-exec"
                                                                          : "inherited by all");
        } else {
            out << (found ? "not held" : found.error());
        }
        out.close();
        // The copy's only duty; it has started no thread of its own.
        std::exit(0);
    }
    TempDir dir;
    const std::filesystem::path lock = dir.path() / "quillory.lock";
    auto held = os::lock_file(lock);
    ASSERT_TRUE(held.has_value() && held->has_value());
    // The number handed on; the copy must find the lock at this same number rather than open it
    // again.
    const int fd = (*held)->get();
    ::setenv("QUILLORY_HEIR_REPORT", (dir.path() / "out").c_str(), 1);
    ::setenv("QUILLORY_HEIR_LOCK", lock.c_str(), 1);
    // The variables are set only around the spawn, so the copy inherits them and nothing later in
    // this process sees them.
    std::expected<os::Child, std::string> heir = os::spawn({
        .executable = os::executable_path().value(),
        .arguments = {"--gtest_filter=InstanceLock.*", "--gtest_brief=1"},
        .stdin_null = true,
        .stdout_fd = std::nullopt,
        .stderr_fd = std::nullopt,
        .handed_on_fds = {fd},
    });
    ::unsetenv("QUILLORY_HEIR_REPORT");
    ::unsetenv("QUILLORY_HEIR_LOCK");
    ASSERT_TRUE(heir.has_value()) << heir.error();
    wait_until_ended(*heir);
    EXPECT_EQ(heir->try_wait().value(), os::ExitStatus{0});
    // The descriptor was inheritable for the hand-over; the copy must have set close-on-exec on it
    // again.
    EXPECT_EQ(read_file(dir.path() / "out"), std::to_string(fd) + " close-on-exec");
}

// A copy of this test program, run with QUILLORY_REPLACE_SELF, replaces its own file by rename
// as an update does and writes into that file what it then takes for its own path, and what
// the system says.
TEST(ExecutablePath, StaysThePathStartedFromAfterTheFileIsReplacedByRename) {
    if (const char* report = std::getenv("QUILLORY_REPLACE_SELF")) {
        const std::filesystem::path self = os::executable_path().value();
        std::filesystem::copy_file(self, self.string() + ".new");
        // The rename puts a new file at the path, so the one the process runs from is unlinked.
        std::filesystem::rename(self.string() + ".new", self);
        std::ofstream(report) << os::executable_path().value().string() << "\n"
                              << std::filesystem::read_symlink("/proc/self/exe").string() << "\n";
        // The copy's only duty; it has started no thread of its own.
        std::exit(0);
    }
    TempDir dir;
    // Run from a copy in the temporary folder so the rename replaces that copy and not this test
    // program.
    const std::filesystem::path copy = dir.path() / "process_tests";
    std::filesystem::copy_file(os::executable_path().value(), copy);
    ::setenv("QUILLORY_REPLACE_SELF", (dir.path() / "out").c_str(), 1);
    std::expected<os::Child, std::string> child =
        spawn_plain(copy, {"--gtest_filter=ExecutablePath.*", "--gtest_brief=1"});
    ::unsetenv("QUILLORY_REPLACE_SELF");
    ASSERT_TRUE(child.has_value()) << child.error();
    wait_until_ended(*child);
    EXPECT_EQ(child->try_wait().value(), os::ExitStatus{0});
    EXPECT_EQ(read_file(dir.path() / "out"), copy.string() + "\n" + copy.string() + " (deleted)\n");
}

// The modes of what the host creates, under the usual umask that lets others read.
class PrivateFiles : public ::testing::Test {
  protected:
    // umask returns the previous mask, kept here and put back by the destructor.
    PrivateFiles() : m_umask(::umask(022)) {}
    ~PrivateFiles() override { ::umask(m_umask); }

    static ::mode_t mode_of(const std::filesystem::path& path) {
        struct stat info {};
        // Only permission and special bits; a failed stat gives 0, which no expected mode matches.
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    TempDir m_dir;

  private:
    ::mode_t m_umask;
};

TEST_F(PrivateFiles, TheLogIsTheUsersAlone) {
    ASSERT_TRUE(os::open_for_append(m_dir.path() / "quillod.log").has_value());
    EXPECT_EQ(mode_of(m_dir.path() / "quillod.log"), 0600);
}

TEST_F(PrivateFiles, FoldersAreMadeForTheUserAloneAndExistingOnesAreLeftAsTheyAre) {
    std::filesystem::create_directory(m_dir.path() / "home");
    // An existing folder with looser bits than the new ones, to show it is left unchanged.
    std::filesystem::permissions(m_dir.path() / "home", std::filesystem::perms(0755));
    const std::filesystem::path data = m_dir.path() / "home" / "a" / ".quillory";
    ASSERT_TRUE(os::create_private_folders(data).has_value());
    EXPECT_EQ(mode_of(m_dir.path() / "home"), 0755);
    EXPECT_EQ(mode_of(m_dir.path() / "home" / "a"), 0700);
    // The new folders are 0700 though umask 022 alone would give 0755.
    EXPECT_EQ(mode_of(data), 0700);
    // A second call on existing folders succeeds.
    EXPECT_TRUE(os::create_private_folders(data).has_value()) << "made already";

    std::ofstream(m_dir.path() / "file").flush();
    // A file in the way, or in the path above, gives ENOTDIR.
    EXPECT_EQ(os::create_private_folders(m_dir.path() / "file").error(),
              "Not a directory (os error 20)");
    EXPECT_EQ(os::create_private_folders(m_dir.path() / "file" / "below").error(),
              "Not a directory (os error 20)");
}

TEST_F(PrivateFiles, TheLockIsTakenOnceAndGivenBackByItsHolderOnly) {
    const std::filesystem::path path = m_dir.path() / "quillory.lock";
    auto held = os::lock_file(path);
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(held->has_value());
    EXPECT_EQ(mode_of(path), 0600);
    // No other program inherits it.
    EXPECT_NE(::fcntl((*held)->get(), F_GETFD) & FD_CLOEXEC, 0);
    // A process that inherited the descriptor (a new instance of a restart) finds it again.
    const int holder = (*held)->get();
    // The forked child shares the open file description and so the flock lock; lock_file there
    // must return the inherited descriptor at the same number.
    const pid_t heir = ::fork();
    if (heir == 0) {
        auto found = os::lock_file(path);
        ::_exit(found && *found && (*found)->get() == holder ? 0 : 1);
    }
    int status = 0;
    ::waitpid(heir, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the heir did not find it";

    // Another process does not get it while this one holds it, and does once it is let go.
    const auto other_process_gets_it = [&path] {
        const pid_t child = ::fork();
        if (child == 0) {
            // A fresh open makes a separate open file description, so LOCK_NB fails while this
            // process holds the lock.
            const int fd = ::open(path.c_str(), O_RDWR);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int child_status = 0;
        ::waitpid(child, &child_status, 0);
        return WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0;
    };
    EXPECT_FALSE(other_process_gets_it());
    // Dropping the held descriptor should release the lock, after which the other process gets it.
    held->reset();
    EXPECT_TRUE(other_process_gets_it());
}

}  // namespace
