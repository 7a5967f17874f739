#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/context.h"
#include "shell/events.h"
#include "shell/fatal.h"
#include "shell/handle.h"
#include "shell/invocation.h"
#include "shell/menu.h"
#include "shell/tray.h"
#include "shell/types.h"
#include "shell/window.h"

namespace shell {

class Backend;
class App;

// The start-at-login entry of this program.
class Autostart {
  public:
    explicit Autostart(std::shared_ptr<Runtime> runtime) : m_runtime(std::move(runtime)) {}
    [[nodiscard]] Status enable() const;
    [[nodiscard]] Status disable() const;
    [[nodiscard]] Result<bool> is_enabled() const;

  private:
    std::shared_ptr<Runtime> m_runtime;
};

// Places windows at fixed spots of their monitor.
class Positioner {
  public:
    explicit Positioner(std::shared_ptr<Runtime> runtime) : m_runtime(std::move(runtime)) {}
    // Moves the window so that its bottom-right corner meets that of its current monitor (the
    // whole monitor, not its work area).
    [[nodiscard]] Status move_to_bottom_right(const Window& window) const;

  private:
    std::shared_ptr<Runtime> m_runtime;
};

using CommandDispatcher = std::function<bool(const App&, Invocation&)>;
using SetupHook = std::function<Status(const App&)>;
using RunEventHandler = std::function<void(const App&, const RunEvent&)>;

// The application handle: copyable, and usable from any thread.
class App {
  public:
    explicit App(std::shared_ptr<Runtime> runtime);

    // State store: one record per type for the life of the process, never replaced.
    // `manage` gives false and keeps the old record when one of that type is already there.
    template <class T>
    bool manage(std::shared_ptr<T> record) const {
        return manage_erased(typeid(T), std::move(record));
    }
    // A missing record is a fatal stop that names its type.
    template <class T>
    [[nodiscard]] T& state() const {
        return *static_cast<T*>(state_erased(typeid(T)));
    }
    template <class T>
    [[nodiscard]] T* try_state() const {
        return static_cast<T*>(try_state_erased(typeid(T)));
    }

    // Windows by label; the lookup does not wait for the main thread.
    [[nodiscard]] std::optional<Window> window(std::string_view label) const;

    // Monitors and the cursor; these wait for the main thread.
    [[nodiscard]] Result<std::vector<Monitor>> monitors() const;
    [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() const;
    [[nodiscard]] Result<std::optional<Monitor>> monitor_from_point(double x, double y) const;
    [[nodiscard]] Result<Point> cursor_position() const;

    // Menus and tray icons; creation waits for the main thread.
    [[nodiscard]] Result<MenuItem> create_menu_item(MenuItemOptions options) const;
    [[nodiscard]] Result<Separator> create_separator() const;
    [[nodiscard]] Result<Menu> create_menu(std::vector<MenuEntry> entries) const;
    [[nodiscard]] Result<TrayIcon> create_tray(TrayOptions options) const;
    // A lookup in the shell's tray registry; does not wait for the main thread.
    [[nodiscard]] std::optional<TrayIcon> tray_by_id(std::string_view id) const;

    // Host events to the pages; posted, in order.
    [[nodiscard]] Status emit(std::string_view event, const Json& payload) const;
    [[nodiscard]] Status emit_to(std::string_view window_label, std::string_view event,
                                 const Json& payload) const;

    // Runs `task` on the task runtime; it may wait for a free worker.
    void spawn_task(std::function<void()> task) const;

    // Asks the event loop to exit with `code`; returns at once.
    void exit(int code) const;
    // Starts a fresh instance of the program and ends this one; does not return. After an
    // exit was asked for, that exit stands and no new instance starts. Off the main thread it
    // waits for the exit handlers, and so may not be called from a thread that they join: such
    // a thread asks with `request_restart` and ends by itself.
    [[noreturn]] void restart() const;
    // The same from a thread that is to end by itself: asks the loop to exit and the program to
    // start anew once it has, and returns at once.
    void request_restart() const;

    [[nodiscard]] Autostart autostart() const { return Autostart(m_runtime); }
    [[nodiscard]] Positioner positioner() const { return Positioner(m_runtime); }

    [[nodiscard]] const Context& context() const;
    [[nodiscard]] const std::shared_ptr<Runtime>& runtime() const { return m_runtime; }

  private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> record) const;
    void* state_erased(std::type_index type) const;
    void* try_state_erased(std::type_index type) const;

    std::shared_ptr<Runtime> m_runtime;
};

// The built application; `run` hands the calling thread to the event loop.
class Application {
  public:
    explicit Application(std::shared_ptr<Runtime> runtime);

    [[nodiscard]] App handle() const { return App(m_runtime); }
    // Runs until the final exit event and gives the exit code. The caller ends the process.
    [[nodiscard]] int run(RunEventHandler handler);

  private:
    std::shared_ptr<Runtime> m_runtime;
};

class Builder {
  public:
    explicit Builder(std::unique_ptr<Backend> backend);
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // The services; a page never calls them, only the host does.
    Builder& register_positioner();
    Builder& register_autostart(std::vector<std::string> arguments);
    // A descriptor that the new instance of a restart inherits, although it is close-on-exec
    // and so reaches no other program (the instance lock).
    Builder& hand_on_at_restart(int fd);

    template <class T>
    Builder& manage(std::shared_ptr<T> record) {
        return manage_erased(typeid(T), std::move(record));
    }
    Builder& on_command(CommandDispatcher dispatcher);
    Builder& setup(SetupHook hook);

    [[nodiscard]] Result<Application> build(Context context);

  private:
    Builder& manage_erased(std::type_index type, std::shared_ptr<void> record);

    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace shell
