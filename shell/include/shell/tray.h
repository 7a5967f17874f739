#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/events.h"
#include "shell/handle.h"
#include "shell/menu.h"
#include "shell/types.h"

namespace shell {

class App;

// A tray icon, by id. Every update waits, off the main thread, until the main thread made it.
class TrayIcon {
  public:
    TrayIcon(std::shared_ptr<Runtime> runtime, std::string id);

    [[nodiscard]] const std::string& id() const { return m_id; }
    [[nodiscard]] Status set_icon(ImageView icon) const;
    [[nodiscard]] Status set_tooltip(std::string tooltip) const;
    // The icon's current screen rectangle in physical pixels; none when the tray host gives none.
    [[nodiscard]] Result<std::optional<Rect>> rect() const;

  private:
    std::shared_ptr<Runtime> m_runtime;
    std::string m_id;
};

struct TrayOptions {
    std::string id;
    ImageView icon;
    std::string tooltip;
    std::optional<Menu> menu;
    // The menu opens on a right-button release; with this set it also opens on a left click.
    bool menu_on_left_click = false;
    std::function<void(const App&, std::string_view item_id)> on_menu_click;
    std::function<void(const App&, const TrayEvent&)> on_event;
};

}  // namespace shell
