/*
 * Handles for a tray icon, a menu item and a menu that keep the shared Runtime and an id or a
 * backend handle. Each setter or query hands one Backend call to Runtime::on_main and returns its
 * Status or Result. Tray calls first ask Runtime::require_tray for the id and return its failure
 * unchanged; menu item calls go straight to the backend by handle.
 */
#include "runtime.h"
#include "shell/menu.h"
#include "shell/tray.h"

namespace shell {

TrayIcon::TrayIcon(std::shared_ptr<Runtime> runtime, std::string id)
    : m_runtime(std::move(runtime)), m_id(std::move(id)) {}

Status TrayIcon::set_icon(ImageView icon) const {
    if (Status known = m_runtime->require_tray(m_id); !known) {
        return known;
    }
    // The icon is turned into an Image before the call and held in the closure.
    return m_runtime->on_main(
        [&, image = icon.to_image()](Backend& b) { return b.set_tray_icon(m_id, image); });
}

Status TrayIcon::set_tooltip(std::string tooltip) const {
    if (Status known = m_runtime->require_tray(m_id); !known) {
        return known;
    }
    return m_runtime->on_main([&](Backend& b) { return b.set_tray_tooltip(m_id, tooltip); });
}

Result<std::optional<Rect>> TrayIcon::rect() const {
    if (Status known = m_runtime->require_tray(m_id); !known) {
        return std::unexpected(known.error());
    }
    return m_runtime->on_main([&](Backend& b) { return b.tray_rect(m_id); });
}

MenuItem::MenuItem(std::shared_ptr<Runtime> runtime, std::uint64_t handle, std::string id)
    : m_runtime(std::move(runtime)), m_handle(handle), m_id(std::move(id)) {}

Status MenuItem::set_text(std::string text) const {
    return m_runtime->on_main([&](Backend& b) { return b.set_menu_item_text(m_handle, text); });
}

Status MenuItem::set_enabled(bool enabled) const {
    return m_runtime->on_main(
        [&](Backend& b) { return b.set_menu_item_enabled(m_handle, enabled); });
}

Menu::Menu(std::shared_ptr<Runtime> runtime, std::uint64_t handle)
    : m_runtime(std::move(runtime)), m_handle(handle) {}

}  // namespace shell
