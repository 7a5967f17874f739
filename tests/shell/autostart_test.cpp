#include "core/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "running_app.h"
#include "test_home.h"

namespace {

namespace fs = std::filesystem;
using shell::core::desktop_exec;

// HOME in a fresh folder and XDG_CONFIG_HOME unset for the test; both come back after it.
class AutostartTest : public ::testing::Test {
  protected:
    AutostartTest() { fs::create_directories(root / "home"); }

    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path entry() const { return root / "home/.config/autostart/quillory.desktop"; }

    const TestHome folder;
    const fs::path root = folder.home();
    const ScopedEnv home{"HOME", (root / "home").string()};
    const ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(AutostartTest, EnableWritesTheEntryDisableRemovesIt) {
    const shell::core::AutostartEntry quillory{"quillory", "/opt/quillory/bin/quillory", {}};
    EXPECT_EQ(shell::core::autostart_enabled("quillory").value(), false);
    ASSERT_TRUE(shell::core::enable_autostart(quillory).has_value());
    EXPECT_EQ(read(entry()),
              "[Desktop Entry]\nType=Application\nName=quillory\n"
              "Exec=\"/opt/quillory/bin/quillory\"\n");
    EXPECT_FALSE(fs::exists(entry().string() + ".partial"));
    EXPECT_EQ(shell::core::autostart_enabled("quillory").value(), true);
    ASSERT_TRUE(shell::core::enable_autostart(quillory).has_value());  // again: still one entry
    ASSERT_TRUE(shell::core::disable_autostart("quillory").has_value());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(shell::core::autostart_enabled("quillory").value(), false);
    EXPECT_TRUE(shell::core::disable_autostart("quillory").has_value());  // nothing to remove
}

TEST_F(AutostartTest, XdgConfigHomeWinsWhenAbsolute) {
    ::setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
    EXPECT_EQ(shell::core::autostart_file("quillory").value(),
              root / "xdg/autostart/quillory.desktop");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(shell::core::autostart_file("quillory").value(), entry());
    ::unsetenv("HOME");
    EXPECT_FALSE(shell::core::autostart_file("quillory").has_value());
}

// HOME is read by the rule of the data folder: empty, or not valid UTF-8, counts as unset.
TEST_F(AutostartTest, HomeCountsOnlyWhenSetAndValidUtf8) {
    struct Case {
        const char* name;
        std::string home;
        bool found;
    };
    const Case cases[] = {
        {"a folder", (root / "other").string(), true},
        {"empty", "", false},
        {"not valid UTF-8", (root / "caf\xE9").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("HOME", c.home.c_str(), 1);
        const auto file = shell::core::autostart_file("quillory");
        ASSERT_EQ(file.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(*file, std::filesystem::path(c.home) / ".config/autostart/quillory.desktop");
        }
    }
}

TEST_F(AutostartTest, HiddenEntryCountsAsOff) {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nHidden = true\n";
    EXPECT_EQ(shell::core::autostart_enabled("quillory").value(), false);
    std::ofstream(entry()) << "[Desktop Entry]\nHidden=false\n[Other]\nHidden=true\n";
    EXPECT_EQ(shell::core::autostart_enabled("quillory").value(), true);
}

TEST_F(AutostartTest, FailuresCarryTheSystemsText) {
    // A file where the autostart folder should be.
    fs::create_directories(root / "home/.config");
    std::ofstream(root / "home/.config/autostart") << "not a folder";
    auto enabled = shell::core::enable_autostart({"quillory", "/bin/q", {}});
    ASSERT_FALSE(enabled.has_value());
    EXPECT_NE(enabled.error().find("autostart"), std::string::npos) << enabled.error();
    EXPECT_EQ(shell::core::autostart_enabled("quillory").value(), false);
}

TEST(DesktopExec, QuotesEveryArgument) {
    struct Case {
        const char* name;
        fs::path program;
        std::vector<std::string> arguments;
        const char* exec;
    };
    const Case cases[] = {
        {"plain path", "/usr/bin/quillory", {}, R"("/usr/bin/quillory")"},
        {"space", "/home/a b/quillory", {}, R"("/home/a b/quillory")"},
        {"arguments", "/q", {"--tray", "a b"}, R"("/q" "--tray" "a b")"},
        {"quote, dollar, backtick", "/x\"$`y", {}, R"("/x\\"\\$\\`y")"},
        // `\` is escaped for the quoting and again for the string value.
        {"backslash", "/x\\y", {}, R"("/x\\\\y")"},
        {"percent is no field code", "/100%/q", {}, R"("/100%%/q")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop_exec(c.program, c.arguments), c.exec);
    }
}

TEST_F(AutostartTest, TheServiceStartsTheProgramsOwnExecutable) {
    shell_test::RunningApp unregistered;
    EXPECT_EQ(unregistered.app().autostart().enable().error(),
              "the start-at-login service is not registered");

    shell_test::RunningApp running(shell_test::test_context(), [](shell::Builder& builder) {
        builder.register_autostart({"--hidden"});
    });
    ASSERT_TRUE(running.app().autostart().enable().has_value());
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(read(entry()), "[Desktop Entry]\nType=Application\nName=quillory\nExec=" +
                                 desktop_exec(self, {"--hidden"}) + "\n");
    EXPECT_EQ(running.app().autostart().is_enabled().value(), true);
    ASSERT_TRUE(running.app().autostart().disable().has_value());
    EXPECT_EQ(running.app().autostart().is_enabled().value(), false);
}

}  // namespace
