/*
 * Tests check_page_call, which decides from a PermissionSet whether a command may run when it
 * comes from a given window and from an embedded or foreign page. It also tests
 * is_builtin_command, which tells built-in names by their area prefix from host commands.
 * Built-ins need a grant record that names the window; host commands from embedded pages pass
 * unless check_host_commands is set; anything from a foreign page is refused.
 */
#include "core/permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::GrantRecord;
using shell::PermissionSet;
using shell::core::check_page_call;
using shell::core::PageCall;

// A few grants shaped like the configured set: local, both windows.
PermissionSet grants() {
    PermissionSet set;
    // A local record naming both windows and no webviews.
    const GrantRecord both{true, {"panel", "pointer"}, {}};
    for (const char* name : {"event.listen", "event.unlisten", "window.outer_size",
                             "window.cursor_position", "tray.new", "menu.new"}) {
        set.granted.emplace(name, both);
    }
    return set;
}

TEST(PermissionCheck, Table) {
    struct Case {
        const char* name;
        const char* command;
        const char* window;
        bool embedded;
        bool allowed;
        const char* refusal;  // the text, when refused
    };
    // Commands from the start-at-login and positioner services count as built-ins, so they are
    // refused here without a grant.
    const Case cases[] = {
        {"granted built-in from the panel", "event.listen", "panel", true, true, ""},
        {"granted built-in from the pointer", "event.listen", "pointer", true, true, ""},
        {"granted query", "window.cursor_position", "pointer", true, true, ""},
        {"granted tray creation", "tray.new", "panel", true, true, ""},
        {"ungranted window change", "window.hide", "panel", true, false,
         "command window.hide not allowed on window `panel`"},
        {"ungranted move", "window.set_position", "pointer", true, false,
         "command window.set_position not allowed on window `pointer`"},
        {"start-at-login service", "autostart.enable", "panel", true, false,
         "command autostart.enable not allowed on window `panel`"},
        {"positioner service", "positioner.move_window", "panel", true, false,
         "command positioner.move_window not allowed on window `panel`"},
        {"granted name from a window the record lacks", "event.listen", "other", true, false,
         "command event.listen not allowed on window `other`"},
        {"host command from an embedded page", "status", "panel", true, true, ""},
        {"unknown host command still goes to the dispatcher", "no_such", "pointer", true, true, ""},
        {"dotted name outside the areas is a host command", "my.command", "panel", true, true, ""},
        {"host command from another address", "status", "panel", false, false,
         "command status not allowed: the page is not one of the application's own"},
        {"granted built-in from another address", "event.listen", "panel", false, false,
         "command event.listen not allowed: the page is not one of the application's own"},
    };
    const PermissionSet set = grants();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const shell::Status result =
            check_page_call(set, PageCall{c.command, c.window, c.embedded});
        EXPECT_EQ(result.has_value(), c.allowed);
        // The text is compared only for refusals; the check on result keeps error() from being
        // read when a case that should fail passes.
        if (!c.allowed && !result) {
            EXPECT_EQ(result.error(), c.refusal);
        }
    }
}

TEST(PermissionCheck, HostCommandsFromEmbeddedPagesAreCheckedWhenAskedFor) {
    PermissionSet set = grants();
    // With the flag set, a host command from an embedded page needs its own grant, like a
    // built-in.
    set.check_host_commands = true;
    EXPECT_FALSE(check_page_call(set, PageCall{"status", "panel", true}).has_value());
    set.granted.emplace("status", GrantRecord{true, {"panel"}, {}});
    EXPECT_TRUE(check_page_call(set, PageCall{"status", "panel", true}).has_value());
}

TEST(PermissionCheck, RecordsMatchByWebviewLabelAndNeverForRemotePages) {
    PermissionSet set;
    // The first record lists no windows and names the panel as a webview, and that alone grants
    // it.
    set.granted.emplace("window.title", GrantRecord{true, {}, {"panel"}});
    set.granted.emplace("window.scale_factor", GrantRecord{false, {"panel"}, {}});
    EXPECT_TRUE(check_page_call(set, PageCall{"window.title", "panel", true}).has_value());
    // A record for remote pages names no address, so it matches nothing.
    EXPECT_FALSE(check_page_call(set, PageCall{"window.scale_factor", "panel", true}).has_value());
    // A remote record fails for embedded and foreign pages alike.
    EXPECT_FALSE(check_page_call(set, PageCall{"window.scale_factor", "panel", false}).has_value());
}

TEST(BuiltinCommand, ByArea) {
    // Each name here begins with a known area followed by a dot.
    for (const char* name : {"app.name", "event.listen", "image.new", "menu.new", "path.join",
                             "resources.close", "tray.new", "webview.get_all_webviews",
                             "window.hide", "autostart.enable", "positioner.move_window"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(shell::core::is_builtin_command(name));
    }
    // An unknown area, a missing dot, an empty area and an empty name are all host commands.
    for (const char* name : {"status", "quillod_call", "windows.hide", "window", ".hide", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(shell::core::is_builtin_command(name));
    }
}

}  // namespace
