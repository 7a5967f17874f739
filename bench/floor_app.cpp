// The least that a program of this design costs: the GTK backend with one tray icon and the two
// windows with their web views, as the program configures them, showing empty pages; no daemon,
// no threads of its own. bench/program_figures.py measures it beside the program in the same run,
// so that the program's figures can be judged against what the backend and WebKit take anyway.
// Ends on SIGTERM like the program.

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include <app_context.h>
#include <embed.h>
#include <gtk/gtk_backend.h>
#include <shell/app.h>

#include "tray_icons.h"

namespace {

constexpr std::string_view empty_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";

// Stretched over the first monitor and left hidden, as the program leaves its overlay until a
// pointer session begins.
void stretch_overlay(const shell::App& app) {
    std::optional<shell::Window> overlay = app.window("pointer");
    auto monitors = app.monitors();
    if (!overlay || !monitors || monitors->empty()) {
        return;
    }
    (void)overlay->set_position(monitors->front().position);
    (void)overlay->set_size(monitors->front().size);
    (void)overlay->set_ignore_cursor_events(true);
    (void)overlay->set_focusable(false);
}

}  // namespace

int main() {
    const std::span<const std::uint8_t> plain(
        reinterpret_cast<const std::uint8_t*>(empty_page.data()), empty_page.size());
    embed_pages::Result<embed_pages::Bytes> stored = embed_pages::brotli_compress(plain);
    if (!stored) {
        std::fprintf(stderr, "floor_app: %s\n", stored.error().c_str());
        return 1;
    }
    shell::PageTable pages;
    for (const char* key : {"/index.html", "/pointer.html"}) {
        pages.entries.push_back({key, *stored});
    }

    shell::Builder builder(shell::gtk::make_backend());
    builder.setup([](const shell::App& app) -> shell::Status {
        shell::Result<shell::MenuItem> quit =
            app.create_menu_item({.id = "quit", .text = "Quit", .enabled = true});
        if (!quit) {
            return std::unexpected(quit.error());
        }
        shell::Result<shell::Menu> menu = app.create_menu({*quit});
        if (!menu) {
            return std::unexpected(menu.error());
        }
        shell::Result<shell::TrayIcon> tray = app.create_tray({
            .id = "main",
            .icon = TRAY_ICON_NORMAL,
            .tooltip = "floor",
            .menu = std::move(*menu),
            .on_menu_click = [](const shell::App& a, std::string_view) { a.exit(0); },
            .on_event = {},
        });
        if (!tray) {
            return std::unexpected(tray.error());
        }
        stretch_overlay(app);
        return {};
    });
    shell::Result<shell::Application> application =
        builder.build(build_app_context(std::move(pages)));
    if (!application) {
        std::fprintf(stderr, "floor_app couldn't start: %s\n", application.error().c_str());
        return 1;
    }
    return application->run([](const shell::App&, const shell::RunEvent&) {});
}
