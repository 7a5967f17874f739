/*
 * Gives thin public handles over one shared Runtime. The autostart and positioner services, App
 * and Application each hold a shared_ptr<Runtime> and pass their calls to it. Window and TrayIcon
 * handles are made only after the runtime confirms that the label or id exists, and each carries
 * the runtime plus its own copy of that string. Monitor and cursor queries hand a lambda to
 * on_main, which gives it the Backend. Builder collects Runtime::Parts one call at a time, and
 * build hands them to Runtime::create a single time.
 */
#include "shell/app.h"

#include <algorithm>

#include "runtime.h"

namespace shell {

// --- services ---

Status Autostart::enable() const {
    return m_runtime->enable_autostart();
}
Status Autostart::disable() const {
    return m_runtime->disable_autostart();
}
Result<bool> Autostart::is_enabled() const {
    return m_runtime->autostart_enabled();
}

Status Positioner::move_to_bottom_right(const Window& window) const {
    return m_runtime->move_to_bottom_right(window.label());
}

// --- the application handle ---

App::App(std::shared_ptr<Runtime> runtime) : m_runtime(std::move(runtime)) {}

// The type_index keys the record, and the bool is whatever Runtime::manage reports for it. The
// typed interface rests on these erased calls.
bool App::manage_erased(std::type_index type, std::shared_ptr<void> record) const {
    return m_runtime->manage(type, std::move(record));
}

void* App::state_erased(std::type_index type) const {
    return m_runtime->state(type);
}

// Kept apart from state_erased, so what happens when no record of the type exists is left to the
// two different runtime calls.
void* App::try_state_erased(std::type_index type) const {
    return m_runtime->try_state(type);
}

// The label is checked against the runtime at this moment. The handle copies it, so the Window
// does not depend on the caller's string_view.
std::optional<Window> App::window(std::string_view label) const {
    if (!m_runtime->has_window(label)) {
        return std::nullopt;
    }
    return Window(m_runtime, std::string(label));
}

Result<std::vector<Monitor>> App::monitors() const {
    return m_runtime->on_main([](Backend& b) { return b.monitors(); });
}

Result<std::optional<Monitor>> App::primary_monitor() const {
    return m_runtime->on_main([](Backend& b) { return b.primary_monitor(); });
}

Result<std::optional<Monitor>> App::monitor_from_point(double x, double y) const {
    return m_runtime->monitor_from_point(x, y);
}

Result<Point> App::cursor_position() const {
    return m_runtime->on_main([](Backend& b) { return b.cursor_position(); });
}

Result<MenuItem> App::create_menu_item(MenuItemOptions options) const {
    return m_runtime->create_menu_item(std::move(options));
}

Result<Separator> App::create_separator() const {
    return m_runtime->create_separator();
}

Result<Menu> App::create_menu(std::vector<MenuEntry> entries) const {
    return m_runtime->create_menu(entries);
}

Result<TrayIcon> App::create_tray(TrayOptions options) const {
    return m_runtime->create_tray(std::move(options));
}

// Same pattern as window(): an unknown id gives nullopt, and a known one gives a handle with its
// own copy of the id.
std::optional<TrayIcon> App::tray_by_id(std::string_view id) const {
    if (!m_runtime->has_tray(id)) {
        return std::nullopt;
    }
    return TrayIcon(m_runtime, std::string(id));
}

// A nullopt target is the only thing that separates this from emit_to, which passes a window label
// to the same runtime call.
Status App::emit(std::string_view event, const Json& payload) const {
    return m_runtime->emit(std::nullopt, std::string(event), payload);
}

Status App::emit_to(std::string_view window_label, std::string_view event,
                    const Json& payload) const {
    return m_runtime->emit(std::string(window_label), std::string(event), payload);
}

void App::spawn_task(std::function<void()> task) const {
    m_runtime->spawn_task(std::move(task));
}

void App::exit(int code) const {
    m_runtime->exit(code);
}

void App::restart() const {
    m_runtime->restart();
}

void App::request_restart() const {
    m_runtime->request_restart();
}

const Context& App::context() const {
    return m_runtime->context();
}

// --- the application and its builder ---

Application::Application(std::shared_ptr<Runtime> runtime) : m_runtime(std::move(runtime)) {}

int Application::run(RunEventHandler handler) {
    return m_runtime->run(std::move(handler));
}

// The parts live behind a pointer, so build can mark the builder spent by resetting it.
struct Builder::Parts {
    Runtime::Parts runtime;
};

Builder::Builder(std::unique_ptr<Backend> backend) : m_parts(std::make_unique<Parts>()) {
    m_parts->runtime.backend = std::move(backend);
}

// Defaulted here, where Parts is a complete type, so that unique_ptr<Parts> can be destroyed and
// moved.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::register_positioner() {
    m_parts->runtime.positioner = true;
    return *this;
}

// A second call replaces the earlier arguments rather than adding to them.
Builder& Builder::register_autostart(std::vector<std::string> arguments) {
    m_parts->runtime.autostart_arguments = std::move(arguments);
    return *this;
}

// Descriptors accumulate in call order, and a repeated fd is kept twice.
Builder& Builder::hand_on_at_restart(int fd) {
    m_parts->runtime.restart_fds.push_back(fd);
    return *this;
}

// For example, managing a record of type A and then another of type A keeps only the first. The
// call still returns *this, so a chain of calls goes on.
Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> record) {
    // As in the store itself, the first record of a type stands.
    auto& records = m_parts->runtime.records;
    if (std::ranges::none_of(records, [&](const auto& held) { return held.first == type; })) {
        records.emplace_back(type, std::move(record));
    }
    return *this;
}

Builder& Builder::on_command(CommandDispatcher dispatcher) {
    m_parts->runtime.dispatcher = std::move(dispatcher);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_parts->runtime.setup = std::move(hook);
    return *this;
}

// A builder works once. The parts are moved out and m_parts is reset before create runs, so even a
// failed create leaves the builder spent, and a second build returns the error below.
Result<Application> Builder::build(Context context) {
    if (!m_parts) {
        return std::unexpected("the application was built already");
    }
    Runtime::Parts parts = std::move(m_parts->runtime);
    m_parts.reset();
    Result<std::shared_ptr<Runtime>> runtime =
        Runtime::create(std::move(parts), std::move(context));
    if (!runtime) {
        return std::unexpected(runtime.error());
    }
    return Application(std::move(*runtime));
}

}  // namespace shell
