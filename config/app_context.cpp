#include "app_context.h"

#include <string>
#include <string_view>
#include <utility>

#include <shell/fatal.h>

#include "app_icon.h"
#include "permissions.h"
#include "version.h"

namespace {

constexpr std::string_view k_panel = "panel";
constexpr std::string_view k_pointer = "pointer";

// Both pages load only their own files; inline styles are allowed, inline scripts are not: the
// shell adds the digests of the two page scripts to script-src when it serves a page.
constexpr std::string_view k_content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'";

shell::Identity identity() {
    auto version = parse_semantic_version(QUILLORY_VERSION_TEXT);
    if (!version) {
        shell::fatal_stop("quillory: " + version.error());
    }
    return {
        .product_name = "quillory",
        .version = *version,
        .identifier = "app.quillory.desktop",
        .description = "quillory for Mac and Windows: what agents do on this computer (ADR-0025)",
        .authors = "",
    };
}

// What both windows share: made hidden at start-up, without frame, transparent, always on top
// and without a taskbar entry. The host shows, places and stretches them.
shell::WindowConfig floating_window(std::string_view label, std::string page, std::string title,
                                    double width, double height) {
    return {
        .label = std::string(label),
        .page = std::move(page),
        .title = std::move(title),
        .width = width,
        .height = height,
        .create = true,
        .visible = false,
        .resizable = false,
        .decorations = false,
        .transparent = true,
        .background_rgba = {0, 0, 0, 0},
        .always_on_top = true,
        .skip_taskbar = true,
        .focus = true,
        .focusable = true,
        .shadow = true,
    };
}

std::vector<shell::WindowConfig> window_table() {
    auto panel = floating_window(k_panel, "index.html", "quillory", 380, 540);
    auto pointer = floating_window(k_pointer, "pointer.html", "quillory pointer", 400, 300);
    pointer.focus = false;
    pointer.shadow = false;
    return {std::move(panel), std::move(pointer)};
}

}  // namespace

shell::Context build_app_context(shell::PageTable pages) {
    constexpr std::string_view granted_windows[] = {k_panel, k_pointer};
    auto permissions = build_permission_set(granted_windows);
    if (!permissions) {
        shell::fatal_stop("quillory: " + permissions.error());
    }
    return {
        .identity = identity(),
        .windows = window_table(),
        .content_security_policy = std::string(k_content_security_policy),
        .pages = std::move(pages),
        // Linux has no icon resource to load at the system's icon size; the window icon is the
        // application icon at 32 x 32, the size such a lookup falls back to.
        .default_window_icon = embedded_app_icon().to_image(),
        .permissions = std::move(*permissions),
    };
}
