/*
 * Checks the built-in command catalogue three ways: against a table of area sizes, against the
 * page scripts that call commands by name, and against a running app that must answer every
 * catalogued command it does not implement with a fixed not-supported text. catalogued_in_area and
 * invoked_names turn the catalogue and the scripts into name lists to compare.
 */
#include "core/command_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/bridge_scripts.h"
#include "core/builtins.h"
#include "running_app.h"

namespace {

using shell::core::builtin_commands;
using shell::core::is_catalogued;

// The prefix includes the dot, so one area does not collect names from another area whose name
// merely starts with the same letters.
std::vector<std::string> catalogued_in_area(const std::string& area) {
    std::vector<std::string> names;
    for (const std::string_view name : builtin_commands) {
        if (name.starts_with(area + ".")) {
            names.emplace_back(name);
        }
    }
    return names;
}

TEST(CommandCatalogue, HoldsEachAreaOnceWithItsCommands) {
    struct Area {
        const char* area;
        std::size_t commands;
    };
    const Area areas[] = {
        {"app", 16},    {"event", 4},     {"image", 5},      {"menu", 22},
        {"path", 8},    {"resources", 1}, {"tray", 12},      {"webview", 18},
        {"window", 79}, {"autostart", 3}, {"positioner", 3},
    };
    // The areas' sum must equal the catalogue size, so a command outside these areas makes the
    // totals differ; the set then catches duplicates, since a repeated name leaves it smaller than
    // total.
    std::size_t total = 0;
    for (const Area& a : areas) {
        SCOPED_TRACE(a.area);
        EXPECT_EQ(catalogued_in_area(a.area).size(), a.commands);
        EXPECT_TRUE(shell::core::in_builtin_area(std::string(a.area) + ".anything"));
        total += a.commands;
    }
    EXPECT_EQ(std::size(builtin_commands), total) << "a command outside the eleven areas";
    const std::set<std::string_view> distinct(std::begin(builtin_commands),
                                              std::end(builtin_commands));
    EXPECT_EQ(distinct.size(), total) << "a command named twice";
}

// The page-side helpers that the shell injects into every page invoke commands by name.
std::vector<std::string> invoked_names(const std::string& script) {
    // Captures the first single-quoted argument of each invoke( call; a name in double quotes or
    // built at run time is not matched. Static, so the pattern is compiled once.
    static const std::regex invoke(R"(invoke\('([^']*)')");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(script.begin(), script.end(), invoke);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1].str());
    }
    return names;
}

TEST(CommandCatalogue, PageScriptsInvokeCatalogueCommands) {
    const std::vector<std::string> scripts = shell::core::bridge_scripts();
    ASSERT_EQ(scripts.size(), 3u);
    // The bridge itself subscribes and unsubscribes, so the shell must implement both.
    const std::vector<std::string> bridge = invoked_names(scripts[0]);
    EXPECT_EQ(bridge, (std::vector<std::string>{"event.listen", "event.unlisten"}));
    for (const std::string& name : bridge) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(shell::core::is_supported_builtin(name));
    }
    // Each service's helpers reach exactly that service's commands.
    struct Service {
        const char* area;
        std::string script;
    };
    const Service services[] = {{"autostart", scripts[1]}, {"positioner", scripts[2]}};
    for (const Service& s : services) {
        SCOPED_TRACE(s.area);
        std::vector<std::string> invoked = invoked_names(s.script);
        // Sorting makes the comparison ignore order; a command invoked twice would still make the
        // lists differ.
        std::ranges::sort(invoked);
        std::vector<std::string> catalogued = catalogued_in_area(s.area);
        std::ranges::sort(catalogued);
        EXPECT_EQ(invoked, catalogued);
    }
}

// Every implemented command is a catalogue command (the registration does not compile
// otherwise); every other catalogue command, once granted, is answered as not supported.
TEST(CommandCatalogue, CommandsTheShellDoesNotImplementAreAnsweredAsNotSupported) {
    // Grants each unsupported command to panel before the app starts, so the call is not stopped
    // for lack of a grant and the answer tested is the not-supported one.
    shell::Context context = shell_test::test_context();
    const shell::GrantRecord panel{true, {"panel"}, {}};
    std::vector<std::string_view> unsupported;
    for (const std::string_view name : builtin_commands) {
        if (!shell::core::is_supported_builtin(name)) {
            unsupported.push_back(name);
            context.permissions.granted.emplace(std::string(name), panel);
        }
    }
    // Keeps the loop below from passing with nothing to check if every catalogued command were
    // implemented.
    ASSERT_FALSE(unsupported.empty());
    shell_test::RunningApp running(context);
    for (const std::string_view name : unsupported) {
        SCOPED_TRACE(name);
        // No args are sent; the expected answer is the not-supported text all the same.
        const shell::Json message = {{"cmd", name}};
        auto answer =
            running.backend().page_call("panel", "quillory://app/index.html", message.dump()).get();
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(),
                  "command " + std::string(name) + " is not supported by this shell");
    }
    // A name outside the catalogue is neither supported nor catalogued.
    EXPECT_FALSE(shell::core::is_supported_builtin("window.no_such_command"));
    EXPECT_FALSE(is_catalogued("window.no_such_command"));
}

}  // namespace
