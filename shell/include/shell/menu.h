#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/handle.h"
#include "shell/types.h"

namespace shell {

// A menu item. Its text and enabled state can be changed from any thread; off the main thread
// the change waits until the main thread has made it.
class MenuItem {
  public:
    MenuItem(std::shared_ptr<Runtime> runtime, std::uint64_t handle, std::string id);

    [[nodiscard]] const std::string& id() const { return m_id; }
    [[nodiscard]] std::uint64_t handle() const { return m_handle; }
    [[nodiscard]] Status set_text(std::string text) const;
    [[nodiscard]] Status set_enabled(bool enabled) const;

  private:
    std::shared_ptr<Runtime> m_runtime;
    std::uint64_t m_handle;
    std::string m_id;
};

struct Separator {
    std::uint64_t handle = 0;
};

using MenuEntry = std::variant<MenuItem, Separator>;

// A context menu made of items and separators.
class Menu {
  public:
    Menu(std::shared_ptr<Runtime> runtime, std::uint64_t handle);

    [[nodiscard]] std::uint64_t handle() const { return m_handle; }

  private:
    std::shared_ptr<Runtime> m_runtime;
    std::uint64_t m_handle;
};

struct MenuItemOptions {
    std::string id;
    std::string text;
    bool enabled = true;
};

}  // namespace shell
