/*
 * Tests the desktop-entry autostart helpers against a throwaway home: writing and removing the
 * entry, where its path comes from, how Hidden is read, how failures are worded, how Exec is
 * quoted, and the app's autostart service registered through the builder. Each fixture test gets
 * its own TestHome and environment overrides, which are undone when the fixture is destroyed.
 */
#include "core/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "running_app.h"
#include "test_home.h"

namespace {

namespace fs = std::filesystem;
using shell::core::desktop_exec;

// HOME in a fresh folder and XDG_CONFIG_HOME unset for the test; both come back after it.
class AutostartTest : public ::testing::Test {
  protected:
    // Runs after the members are initialised, so root is already set; the home folder is made so
    // HOME names a folder that exists.
    AutostartTest() { fs::create_directories(root / "home"); }

    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path entry() const { return root / "home/.config/autostart/quillory.desktop"; }

    // Order matters: folder comes first so root can read it, and the ScopedEnv members are
    // destroyed before folder, so HOME goes back to folder's value before folder restores the one
    // from before the test.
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
    // The write may leave no .partial file next to the entry.
    EXPECT_FALSE(fs::exists(entry().string() + ".partial"));
    EXPECT_EQ(shell::core::autostart_enabled("quillory").value(), true);
    ASSERT_TRUE(shell::core::enable_autostart(quillory).has_value());  // again: still one entry
    ASSERT_TRUE(shell::core::disable_autostart("quillory").has_value());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(shell::core::autostart_enabled("quillory").value(), false);
    EXPECT_TRUE(shell::core::disable_autostart("quillory").has_value());  // nothing to remove
}

// XDG_CONFIG_HOME and HOME go by the one rule of the environment: unset, empty or not valid
// UTF-8 counts as not given. A relative XDG_CONFIG_HOME is ignored too.
TEST_F(AutostartTest, TheEntryIsInXdgConfigHomeElseInHome) {
    const std::string xdg = (root / "xdg").string();
    const std::string other = (root / "other").string();
    const fs::path in_xdg = root / "xdg/autostart/quillory.desktop";
    const fs::path in_home = root / "other/.config/autostart/quillory.desktop";
    struct Case {
        const char* name;
        std::optional<std::string> config_home;  // none: unset
        std::optional<std::string> home;
        std::optional<fs::path> file;  // none: no entry can be made
    };
    // The expected file encodes the rule: an absolute, valid XDG_CONFIG_HOME wins even with HOME
    // unset; otherwise HOME/.config is used; with no usable HOME no path exists. "\xC3\xA9" is a
    // valid two-byte UTF-8 sequence, a lone "\xE9" is not.
    const Case cases[] = {
        {"XDG_CONFIG_HOME absolute", xdg, other, in_xdg},
        {"XDG_CONFIG_HOME absolute and HOME unset", xdg, std::nullopt, in_xdg},
        {"XDG_CONFIG_HOME UTF-8", xdg + "/caf\xC3\xA9", other,
         root / "xdg/caf\xC3\xA9/autostart/quillory.desktop"},
        {"XDG_CONFIG_HOME unset", std::nullopt, other, in_home},
        {"XDG_CONFIG_HOME empty", "", other, in_home},
        {"XDG_CONFIG_HOME relative", "relative/config", other, in_home},
        {"XDG_CONFIG_HOME not valid UTF-8", xdg + "/caf\xE9", other, in_home},
        {"HOME UTF-8", std::nullopt, other + "/caf\xC3\xA9",
         root / "other/caf\xC3\xA9/.config/autostart/quillory.desktop"},
        {"HOME empty", std::nullopt, "", std::nullopt},
        {"HOME not valid UTF-8", std::nullopt, other + "/caf\xE9", std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"XDG_CONFIG_HOME not valid UTF-8 and HOME unset", xdg + "/caf\xE9", std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These guards override the fixture's values and end with each pass of the loop, so no
        // case leaks into the next.
        const ScopedEnv case_config_home{"XDG_CONFIG_HOME", c.config_home};
        const ScopedEnv case_home{"HOME", c.home};
        const auto file = shell::core::autostart_file("quillory");
        if (c.file) {
            ASSERT_TRUE(file.has_value()) << file.error();
            EXPECT_EQ(*file, *c.file);
        } else {
            // The error text is the same whichever variable is unusable, including when
            // XDG_CONFIG_HOME is set but invalid.
            ASSERT_FALSE(file.has_value()) << *file;
            EXPECT_EQ(file.error(), "neither XDG_CONFIG_HOME nor HOME is set");
        }
    }
}

TEST_F(AutostartTest, HiddenEntryCountsAsOff) {
    fs::create_directories(entry().parent_path());
    // Spaces around the equals sign are accepted, so this entry counts as off.
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nHidden = true\n";
    EXPECT_EQ(shell::core::autostart_enabled("quillory").value(), false);
    // The stream truncates the file. Only the Desktop Entry group counts: Hidden=true in another
    // group leaves the entry on.
    std::ofstream(entry()) << "[Desktop Entry]\nHidden=false\n[Other]\nHidden=true\n";
    EXPECT_EQ(shell::core::autostart_enabled("quillory").value(), true);
}

TEST_F(AutostartTest, FailuresCarryTheSystemsText) {
    // A file where the autostart folder should be.
    fs::create_directories(root / "home/.config");
    // A plain file named autostart stops the folder from being made, so enabling fails; the text
    // must mention autostart, and the entry still reads as off rather than as an error.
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

// An app built without register_autostart refuses enable with a fixed text. A registered service
// writes an entry whose Exec is this process's own executable followed by the registered
// arguments, quoted as desktop_exec quotes them.
TEST_F(AutostartTest, TheServiceStartsTheProgramsOwnExecutable) {
    shell_test::RunningApp unregistered;
    EXPECT_EQ(unregistered.app().autostart().enable().error(),
              "the start-at-login service is not registered");

    shell_test::RunningApp running(shell_test::test_context(), [](shell::Builder& builder) {
        builder.register_autostart({"--hidden"});
    });
    ASSERT_TRUE(running.app().autostart().enable().has_value());
    // /proc/self/exe is a Linux link to the running test binary.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(read(entry()), "[Desktop Entry]\nType=Application\nName=quillory\nExec=" +
                                 desktop_exec(self, {"--hidden"}) + "\n");
    EXPECT_EQ(running.app().autostart().is_enabled().value(), true);
    ASSERT_TRUE(running.app().autostart().disable().has_value());
    EXPECT_EQ(running.app().autostart().is_enabled().value(), false);
}

}  // namespace
