#pragma once

#include <algorithm>
#include <string_view>

namespace shell::core {

// Every page command of the shell's own, named "<area>.<command>", by area: the application,
// events, images, menus, paths, shell resources, the tray, webviews and windows, then the
// start-at-login and the window-positioning services. The permission set grants from these
// names and the built-ins are registered under them; a command that the shell does not
// implement is answered as not supported.
inline constexpr std::string_view builtin_commands[] = {
    // app
    "app.name",
    "app.version",
    "app.identifier",
    "app.shell_version",
    "app.package_type",
    "app.supports_multiple_windows",
    "app.register_listener",
    "app.remove_listener",
    "app.hide",
    "app.show",
    "app.default_window_icon",
    "app.exit",
    "app.fetch_data_store_identifiers",
    "app.remove_data_store",
    "app.set_app_theme",
    "app.set_dock_visibility",
    // event
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    // image
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // menu
    "menu.new",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.get",
    "menu.popup",
    "menu.create_default",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.set_as_macos_window_menu",
    "menu.set_as_macos_help_menu",
    "menu.text",
    "menu.set_text",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.set_accelerator",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_icon",
    // path
    "path.resolve_directory",
    "path.resolve",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.is_absolute",
    // resources
    "resources.close",
    // tray
    "tray.new",
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_menu",
    "tray.set_tooltip",
    "tray.set_title",
    "tray.set_visible",
    "tray.set_temp_dir_path",
    "tray.set_icon_as_template",
    "tray.set_icon_with_as_template",
    "tray.set_show_menu_on_left_click",
    // webview
    "webview.get_all_webviews",
    "webview.webview_position",
    "webview.webview_size",
    "webview.internal_toggle_devtools",
    "webview.create_webview",
    "webview.create_webview_window",
    "webview.webview_close",
    "webview.webview_show",
    "webview.webview_hide",
    "webview.set_webview_position",
    "webview.set_webview_size",
    "webview.set_webview_focus",
    "webview.set_webview_zoom",
    "webview.set_webview_background_color",
    "webview.set_webview_auto_resize",
    "webview.reparent",
    "webview.print",
    "webview.clear_all_browsing_data",
    // window: queries
    "window.get_all_windows",
    "window.title",
    "window.theme",
    "window.scale_factor",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.is_fullscreen",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_visible",
    "window.is_enabled",
    "window.is_always_on_top",
    "window.current_monitor",
    "window.primary_monitor",
    "window.monitor_from_point",
    "window.available_monitors",
    "window.cursor_position",
    "window.activity_name",
    "window.scene_identifier",
    // The shell's own maximize toggle, apart from the public `window.toggle_maximize`.
    "window.internal_toggle_maximize",
    // window: changes
    "window.create",
    "window.show",
    "window.hide",
    "window.close",
    "window.destroy",
    "window.center",
    "window.set_focus",
    "window.maximize",
    "window.unmaximize",
    "window.minimize",
    "window.unminimize",
    "window.toggle_maximize",
    "window.set_position",
    "window.set_size",
    "window.set_min_size",
    "window.set_max_size",
    "window.set_size_constraints",
    "window.set_title",
    "window.set_theme",
    "window.set_icon",
    "window.set_overlay_icon",
    "window.set_badge_count",
    "window.set_badge_label",
    "window.set_progress_bar",
    "window.set_decorations",
    "window.set_shadow",
    "window.set_title_bar_style",
    "window.set_background_color",
    "window.set_effects",
    "window.set_always_on_top",
    "window.set_always_on_bottom",
    "window.set_visible_on_all_workspaces",
    "window.set_skip_taskbar",
    "window.set_fullscreen",
    "window.set_fullscreen_on_monitor",
    "window.set_simple_fullscreen",
    "window.set_resizable",
    "window.set_maximizable",
    "window.set_minimizable",
    "window.set_closable",
    "window.set_focusable",
    "window.set_enabled",
    "window.set_content_protected",
    "window.set_cursor_grab",
    "window.set_cursor_icon",
    "window.set_cursor_position",
    "window.set_cursor_visible",
    "window.set_ignore_cursor_events",
    "window.start_dragging",
    "window.start_resize_dragging",
    "window.request_user_attention",
    // autostart
    "autostart.enable",
    "autostart.disable",
    "autostart.is_enabled",
    // positioner
    "positioner.move_window",
    "positioner.move_window_constrained",
    "positioner.set_tray_icon_state",
};

[[nodiscard]] constexpr bool is_catalogued(std::string_view name) {
    return std::ranges::find(builtin_commands, name) != std::ranges::end(builtin_commands);
}

// Names a command of the catalogue where the name is written into the code; a name outside the
// catalogue does not compile.
consteval std::string_view catalogued(std::string_view name) {
    if (!is_catalogued(name)) {
        throw "not a command of the shell's catalogue";
    }
    return name;
}

// Whether `name` lies in one of the catalogue's areas ("window.anything"). Such a name is the
// shell's to answer or refuse, never the host's dispatcher's.
[[nodiscard]] constexpr bool in_builtin_area(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view area = name.substr(0, dot + 1);
    return std::ranges::any_of(builtin_commands,
                               [&](std::string_view command) { return command.starts_with(area); });
}

}  // namespace shell::core
