#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "main_thread.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "tasks.h"

namespace shell {

// The engine behind every handle: it owns the backend, applies the main-thread rule, keeps the
// state store and the registries of windows, trays and menus, and routes page calls.
class Runtime final : public BackendEvents, public std::enable_shared_from_this<Runtime> {
  public:
    struct Parts {
        std::unique_ptr<Backend> backend;
        std::vector<std::pair<std::type_index, std::shared_ptr<void>>> records;
        CommandDispatcher dispatcher;
        SetupHook setup;
        bool positioner = false;
        std::optional<std::vector<std::string>> autostart_arguments;
        std::vector<int> restart_fds;
    };

    // Builds the runtime and prepares the backend's event loop.
    [[nodiscard]] static Result<std::shared_ptr<Runtime>> create(Parts parts, Context context);

    Runtime(Parts parts, Context context);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() override;

    [[nodiscard]] Backend& backend() { return *m_backend; }
    [[nodiscard]] App app() { return App(shared_from_this()); }

    // Queries and tray and menu updates: they wait for the main thread. Nothing of the runtime
    // is locked while waiting.
    template <class Work>
    [[nodiscard]] auto on_main(Work work) -> std::invoke_result_t<Work&, Backend&> {
        using R = std::invoke_result_t<Work&, Backend&>;
        if (m_loop_ended && !m_backend->is_main_thread()) {
            return R(std::unexpect, core::loop_gone_text);
        }
        return core::run_on_main_and_wait(
            *m_backend, [this, work = std::move(work)]() mutable -> R { return work(*m_backend); },
            m_loop_gone.get_token());
    }
    // Window changes and emits: posted off the main thread, at once on it.
    template <class Work>
    [[nodiscard]] Status change(Work work) {
        if (m_loop_ended && !m_backend->is_main_thread()) {
            return std::unexpected(std::string(core::loop_gone_text));
        }
        return core::run_or_post(*m_backend, [this, work = std::move(work)]() mutable -> Status {
            return work(*m_backend);
        });
    }

    // State store.
    bool manage(std::type_index type, std::shared_ptr<void> record);
    [[nodiscard]] void* state(std::type_index type);
    [[nodiscard]] void* try_state(std::type_index type);

    // Windows, by label: the lookups do not wait.
    [[nodiscard]] bool has_window(std::string_view label) const;
    [[nodiscard]] Status require_window(std::string_view label) const;
    [[nodiscard]] std::vector<std::string> window_labels() const;
    [[nodiscard]] const WindowConfig* window_config(std::string_view label) const;
    [[nodiscard]] bool is_focused(std::string_view label) const;
    void set_window_handler(const std::string& label,
                            std::function<void(const WindowEvent&)> handler);
    // Closes the window and drops it from the registry.
    [[nodiscard]] Status close_window(const std::string& label);

    [[nodiscard]] Result<std::optional<Monitor>> monitor_from_point(double x, double y);

    // Menus and tray icons.
    [[nodiscard]] Result<MenuItem> create_menu_item(MenuItemOptions options);
    [[nodiscard]] Result<Separator> create_separator();
    [[nodiscard]] Result<Menu> create_menu(const std::vector<MenuEntry>& entries);
    [[nodiscard]] Result<TrayIcon> create_tray(TrayOptions options);
    [[nodiscard]] bool has_tray(std::string_view id) const;
    [[nodiscard]] Status require_tray(std::string_view id) const;

    // Host events to the pages, to every subscribed window or to one.
    [[nodiscard]] Status emit(std::optional<std::string> target, std::string event, Json payload);
    // Main thread, as page calls are: the events kept for a page that is on its way are handed
    // to it here, before anything emitted later.
    [[nodiscard]] std::uint64_t listen(const std::string& label, const std::string& event);
    void unlisten(const std::string& label, const std::string& event, std::uint64_t id);

    void spawn_task(std::function<void()> task) { m_tasks.spawn(std::move(task)); }

    void exit(int code);
    // On the main thread the program ends at once, through `end`; any other thread asks for the
    // restart, waits for the end and then ends the process itself, since what follows the end
    // may join it (the task workers are).
    [[noreturn]] void restart();
    // A restart once the loop has ended, asked for from any thread; returns at once.
    void request_restart();
    [[nodiscard]] int run(RunEventHandler handler);
    // What follows the event loop, on the main thread: `end`, then the runtime lets go of its
    // task workers (joined), its records (newest first) and its handlers, which hold handles
    // and so the runtime itself. `run` calls it when the loop returns. Gives the exit code.
    [[nodiscard]] int finish();

    // The services.
    [[nodiscard]] Status enable_autostart();
    [[nodiscard]] Status disable_autostart();
    [[nodiscard]] Result<bool> autostart_enabled();
    [[nodiscard]] Status move_to_bottom_right(const std::string& label);

    // BackendEvents.
    void window_event(std::string_view label, const WindowEvent& event) override;
    void tray_event(std::string_view tray_id, const TrayEvent& event) override;
    void menu_click(std::string_view item_id) override;
    void end_requested() override;
    [[noreturn]] void display_lost() override;
    void page_message(std::string_view label, std::string_view page_url, std::string_view message,
                      Responder reply) override;
    void page_loaded(std::string_view label) override;
    void page_coming(std::string_view label) override;
    [[nodiscard]] const Context& context() const override { return m_context; }

  private:
    struct Tray {
        std::optional<std::uint64_t> menu;
        std::function<void(const App&, std::string_view)> on_menu_click;
        std::function<void(const App&, const TrayEvent&)> on_event;
    };

    // The message prefix of the shell's fatal stops.
    [[nodiscard]] std::string product() const;
    void ready();
    void notify(const RunEvent& event);
    // The exit events, each once; main thread only.
    void notify_exit_requested(int code);
    void notify_exit(int code);
    // The one way every end goes (after the loop, a restart inside it, the display lost), on
    // the main thread: it ends every wait for the main thread first, so that the exit handlers
    // may join the threads that were waiting; then the exit events, and the new instance when
    // a restart was asked for. `code` stands unless an exit was asked for before. Gives the
    // process's exit code.
    [[nodiscard]] int end(int code);
    // Starts the new instance of a restart; gives the exit code of this one.
    [[nodiscard]] int start_new_instance();
    void let_go();
    void dispatch_host_command(Invocation& invocation);
    [[nodiscard]] Status deliver(const std::optional<std::string>& target, const std::string& event,
                                 const Json& payload);
    [[nodiscard]] Status deliver_to(const std::vector<std::string>& labels,
                                    const std::string& event, const Json& payload);
    // Keeps an event for a page that is on its way; the caller holds m_mutex.
    void hold(std::vector<std::pair<std::string, Json>>& held, const std::string& event,
              const Json& payload);
    // Drops a window that is gone from the registry; the caller holds m_mutex.
    void forget_window(std::string_view label);
    [[nodiscard]] bool menu_holds_item(std::uint64_t menu, std::string_view item_id) const;

    std::unique_ptr<Backend> m_backend;
    const Context m_context;
    const CommandDispatcher m_dispatcher;
    const SetupHook m_setup;
    const bool m_positioner;
    const std::optional<std::vector<std::string>> m_autostart_arguments;
    const std::vector<int> m_restart_fds;
    core::TaskRuntime m_tasks;

    std::atomic<std::uint64_t> m_next_handle{1};
    std::atomic<bool> m_loop_ended{false};
    std::stop_source m_loop_gone;  // requested once the loop has ended: waits for it give up
    std::atomic<bool> m_restart_requested{false};
    RunEventHandler m_run_handler;           // set before the loop runs, then only read
    bool m_exit_requested_notified = false;  // main thread only
    bool m_exit_notified = false;            // main thread only

    mutable std::mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_records;
    std::vector<std::type_index> m_record_order;  // of registration
    std::vector<std::string> m_windows;           // created windows, in order of creation
    std::set<std::string, std::less<>> m_focused;
    std::map<std::string, std::shared_ptr<std::function<void(const WindowEvent&)>>, std::less<>>
        m_window_handlers;
    std::map<std::uint64_t, std::string> m_menu_items;  // handle → id
    std::map<std::uint64_t, std::vector<std::uint64_t>> m_menus;
    std::map<std::string, std::shared_ptr<const Tray>, std::less<>> m_trays;
    // window label → event → listener ids
    std::map<std::string, std::map<std::string, std::set<std::uint64_t>>, std::less<>>
        m_subscriptions;
    std::uint64_t m_next_listener = 1;
    // window label → the events emitted to it, in order, while its new page is on its way
    std::map<std::string, std::vector<std::pair<std::string, Json>>, std::less<>> m_held;
    // A page that never subscribes must not gather events for good; the oldest go first.
    static constexpr std::size_t max_held_events = 1024;
    std::optional<int> m_exit_code;
    std::optional<int> m_ended_with;  // the code `end` gave, once it has
    std::condition_variable m_ended;  // with m_mutex, for m_ended_with
};

}  // namespace shell
