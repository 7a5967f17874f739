/*
 * Turns the per-area lists of default commands into the page permission set. Each command becomes
 * the key "<area>.<command>", and each key gets a copy of one grant record that names the allowed
 * window labels. Every label is checked before any entry is made, so a bad label gives an error
 * and no part of a set.
 */
#include "permissions.h"

#include <algorithm>

namespace {

// The default set of each area: the names that follow "<area>." in a page call. Commands that
// change a window, a webview or the application, and every command of the start-at-login and
// window-positioning services, are outside every default set.
constexpr std::string_view k_app[] = {
    "name",
    "version",
    "identifier",
    "shell_version",
    "package_type",
    "supports_multiple_windows",
    "register_listener",
    "remove_listener",
};
constexpr std::string_view k_event[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::string_view k_image[] = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::string_view k_menu[] = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "set_as_macos_window_menu",
    "set_as_macos_help_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "is_checked",
    "set_checked",
    "set_icon",
};
constexpr std::string_view k_path[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute",
};
constexpr std::string_view k_resources[] = {"close"};
constexpr std::string_view k_tray[] = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};
constexpr std::string_view k_webview[] = {
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "internal_toggle_devtools",
};
constexpr std::string_view k_window[] = {
    "get_all_windows",
    "title",
    "theme",
    "scale_factor",
    "inner_position",
    "outer_position",
    "inner_size",
    "outer_size",
    "is_fullscreen",
    "is_minimized",
    "is_maximized",
    "is_focused",
    "is_decorated",
    "is_resizable",
    "is_maximizable",
    "is_minimizable",
    "is_closable",
    "is_visible",
    "is_enabled",
    "is_always_on_top",
    "current_monitor",
    "primary_monitor",
    "monitor_from_point",
    "available_monitors",
    "cursor_position",
    "activity_name",
    "scene_identifier",
    // The shell's own maximize toggle; the public `toggle_maximize` changes a window and is not
    // granted.
    "internal_toggle_maximize",
};

// Pairs an area name with its command list; the name becomes the key prefix.
struct AreaDefaults {
    std::string_view area;
    std::span<const std::string_view> commands;
};

// The nine areas in one table, so adding an area means adding one row here and one list above.
constexpr AreaDefaults k_default_sets[] = {
    {"app", k_app},   {"event", k_event},     {"image", k_image},
    {"menu", k_menu}, {"path", k_path},       {"resources", k_resources},
    {"tray", k_tray}, {"webview", k_webview}, {"window", k_window},
};

}  // namespace

// For example "main" and "settings/2" pass, while "" and "main*" fail, since "*" is outside the
// allowed characters.
bool is_valid_window_label(std::string_view label) {
    return !label.empty() && std::ranges::all_of(label, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::expected<shell::PermissionSet, std::string> build_permission_set(
    std::span<const std::string_view> windows) {
    // A local grant with no webviews; its window list is filled below and then copied into every
    // entry.
    shell::GrantRecord grant{.local = true, .windows = {}, .webviews = {}};
    for (const auto label : windows) {
        // The first bad label stops the build. An empty `windows` span is not refused: the grant
        // then names no window.
        if (!is_valid_window_label(label)) {
            return std::unexpected("the window label \"" + std::string(label) +
                                   "\" of the page permission set is not a valid label");
        }
        grant.windows.emplace_back(label);
    }
    shell::PermissionSet set;
    set.check_host_commands = false;
    for (const auto& [area, commands] : k_default_sets) {
        for (const auto command : commands) {
            // For example area "window" and command "title" give "window.title". Keys only repeat
            // across areas, which the prefix tells apart, and no list names a command twice.
            std::string name = std::string(area) + "." + std::string(command);
            set.granted.emplace(std::move(name), grant);
        }
    }
    return set;
}
