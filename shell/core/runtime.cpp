/*
 * Implements the runtime that sits between the backend's event loop and the application's handles.
 * Backend callbacks for windows, trays, menus and pages update registries guarded by m_mutex, then
 * call user handlers outside the lock through copied shared pointers. Work for the backend goes
 * through on_main, which waits for the main thread, or change, which posts the work or runs it at
 * once on the main thread. Events named to a window whose new page is loading are held until that
 * page's first listen. run drives the loop, and the ends after the loop, a main-thread restart and
 * a lost display go through end, which settles the exit code once, fires the exit events and may
 * start a new instance; finish then releases the records, newest first.
 */
#include "runtime.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include <os/paths.h>

#include "autostart.h"
#include "builtins.h"
#include "page_message.h"
#include "pages.h"
#include "permissions.h"
#include "positioner.h"

namespace shell {

namespace {

// Gives the readable C++ name for fatal messages, falling back to the raw type_info name when
// demangling fails; the buffer __cxa_demangle returns is malloc'd, hence the free deleter.
std::string type_name(std::type_index type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

// Builds messages such as: there is no window `main`.
std::string quoted(std::string_view what, std::string_view name) {
    std::string text(what);
    text.append(" `").append(name).append("`");
    return text;
}

}  // namespace

// The backend is checked first because init is called through it; make_shared is needed so that
// shared_from_this works for the handles. If init fails, the only reference is dropped here and
// its error text is returned.
Result<std::shared_ptr<Runtime>> Runtime::create(Parts parts, Context context) {
    if (!parts.backend) {
        return std::unexpected("the application has no backend");
    }
    auto runtime = std::make_shared<Runtime>(std::move(parts), std::move(context));
    if (Status ready = runtime->backend().init(*runtime); !ready) {
        return std::unexpected(ready.error());
    }
    return runtime;
}

Runtime::Runtime(Parts parts, Context context)
    : m_backend(std::move(parts.backend)),
      m_context(std::move(context)),
      m_dispatcher(std::move(parts.dispatcher)),
      m_setup(std::move(parts.setup)),
      m_positioner(parts.positioner),
      m_autostart_arguments(std::move(parts.autostart_arguments)),
      m_restart_fds(std::move(parts.restart_fds)) {
    // A type given twice in parts.records keeps its first record; m_record_order lists each type
    // once, in registration order, which let_go walks backwards.
    for (auto& [type, record] : parts.records) {
        if (m_records.try_emplace(type, std::move(record)).second) {
            m_record_order.push_back(type);
        }
    }
}

Runtime::~Runtime() = default;

// An empty product name falls back to shell as the message prefix.
std::string Runtime::product() const {
    return m_context.identity.product_name.empty() ? "shell" : m_context.identity.product_name;
}

// --- state store ---

bool Runtime::manage(std::type_index type, std::shared_ptr<void> record) {
    std::lock_guard lock(m_mutex);
    // try_emplace leaves an existing record in place and gives false, so each type is registered
    // once; the order grows only for new types.
    const bool added = m_records.try_emplace(type, std::move(record)).second;
    if (added) {
        m_record_order.push_back(type);
    }
    return added;
}

void* Runtime::state(std::type_index type) {
    if (void* record = try_state(type)) {
        return record;
    }
    // A missing record is a fatal stop naming the type, e.g. shell: the state store holds no
    // record of type `Config`.
    fatal_stop(product() + ": the state store holds no record of type `" + type_name(type) + "`");
}

void* Runtime::try_state(std::type_index type) {
    std::lock_guard lock(m_mutex);
    const auto found = m_records.find(type);
    return found == m_records.end() ? nullptr : found->second.get();
}

// --- windows ---

bool Runtime::has_window(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    return std::ranges::find(m_windows, label) != m_windows.end();
}

Status Runtime::require_window(std::string_view label) const {
    if (!has_window(label)) {
        return std::unexpected(quoted("there is no window", label));
    }
    return {};
}

std::vector<std::string> Runtime::window_labels() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can walk the labels without holding the lock.
    return m_windows;
}

const WindowConfig* Runtime::window_config(std::string_view label) const {
    // Reads the configured windows, which are const after construction, so no lock is taken; it
    // also finds windows configured with create off.
    const auto found = std::ranges::find(m_context.windows, label, &WindowConfig::label);
    return found == m_context.windows.end() ? nullptr : &*found;
}

bool Runtime::is_focused(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    return m_focused.contains(label);
}

void Runtime::set_window_handler(const std::string& label,
                                 std::function<void(const WindowEvent&)> handler) {
    std::lock_guard lock(m_mutex);
    // Kept behind a shared_ptr so window_event can copy the handler out and call it unlocked even
    // if it is replaced meanwhile; setting again replaces the previous handler.
    m_window_handlers[label] =
        std::make_shared<std::function<void(const WindowEvent&)>>(std::move(handler));
}

Status Runtime::close_window(const std::string& label) {
    // The label is checked before any work is handed to the main thread; the registry entry is
    // dropped only after the backend has closed the window, under the lock forget_window requires.
    if (Status known = require_window(label); !known) {
        return known;
    }
    return change([this, label](Backend& backend) -> Status {
        Status closed = backend.close_window(label);
        if (closed) {
            std::lock_guard lock(m_mutex);
            forget_window(label);
        }
        return closed;
    });
}

Result<std::optional<Monitor>> Runtime::monitor_from_point(double x, double y) {
    Result<std::vector<Monitor>> monitors = on_main([](Backend& b) { return b.monitors(); });
    if (!monitors) {
        return std::unexpected(monitors.error());
    }
    // Bounds are half-open: a monitor at x 0 with width 1920 holds x 1919.5 but not 1920. A point
    // on no monitor gives an empty optional, not an error.
    for (const Monitor& monitor : *monitors) {
        const double left = monitor.position.x;
        const double top = monitor.position.y;
        if (x >= left && x < left + monitor.size.width && y >= top &&
            y < top + monitor.size.height) {
            return monitor;
        }
    }
    return std::optional<Monitor>();
}

// --- menus and trays ---

Result<MenuItem> Runtime::create_menu_item(MenuItemOptions options) {
    // Items, separators and menus draw from one atomic counter starting at 1, so their handles are
    // unique across all three.
    const std::uint64_t handle = m_next_handle++;
    Status created = on_main([&](Backend& b) { return b.create_menu_item(handle, options); });
    if (!created) {
        return std::unexpected(created.error());
    }
    std::lock_guard lock(m_mutex);
    // The item's id is recorded only after the backend accepted it; menu_click maps handles back
    // to ids through this table.
    m_menu_items.emplace(handle, options.id);
    return MenuItem(shared_from_this(), handle, options.id);
}

Result<Separator> Runtime::create_separator() {
    const std::uint64_t handle = m_next_handle++;
    Status created = on_main([&](Backend& b) { return b.create_separator(handle); });
    if (!created) {
        return std::unexpected(created.error());
    }
    return Separator{handle};
}

Result<Menu> Runtime::create_menu(const std::vector<MenuEntry>& entries) {
    const std::uint64_t handle = m_next_handle++;
    std::vector<MenuEntryDescription> descs;
    std::vector<std::uint64_t> handles;
    for (const MenuEntry& entry : entries) {
        // Each entry becomes a handle plus a separator flag for the backend; the handles are also
        // kept so menu_holds_item can answer later.
        const MenuEntryDescription desc =
            std::holds_alternative<MenuItem>(entry)
                ? MenuEntryDescription{std::get<MenuItem>(entry).handle(), false}
                : MenuEntryDescription{std::get<Separator>(entry).handle, true};
        descs.push_back(desc);
        handles.push_back(desc.handle);
    }
    Status created = on_main([&](Backend& b) { return b.create_menu(handle, descs); });
    if (!created) {
        return std::unexpected(created.error());
    }
    std::lock_guard lock(m_mutex);
    // The menu's entry handles in order, separators included, though menu_holds_item finds no id
    // for a separator.
    m_menus.emplace(handle, std::move(handles));
    return Menu(shared_from_this(), handle);
}

Result<TrayIcon> Runtime::create_tray(TrayOptions options) {
    if (has_tray(options.id)) {
        return std::unexpected(quoted("there is already a tray icon", options.id));
    }
    // The menu handle is filled in only when a menu was given; a tray without one is never told of
    // menu clicks.
    TrayDescription desc{options.id, options.icon.to_image(), options.tooltip, std::nullopt,
                         options.menu_on_left_click};
    if (options.menu) {
        desc.menu = options.menu->handle();
    }
    // The callbacks go into a shared, const Tray so tray_event and menu_click can copy it out and
    // call it without the lock.
    auto tray = std::make_shared<const Tray>(
        Tray{desc.menu, std::move(options.on_menu_click), std::move(options.on_event)});
    // Registered on the main thread together with its creation, so that no event of the new
    // icon can find it missing.
    Status created = on_main([&](Backend& b) -> Status {
        Status made = b.create_tray(desc);
        if (made) {
            std::lock_guard lock(m_mutex);
            m_trays.emplace(desc.id, tray);
        }
        return made;
    });
    if (!created) {
        return std::unexpected(created.error());
    }
    return TrayIcon(shared_from_this(), desc.id);
}

bool Runtime::has_tray(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    return m_trays.contains(id);
}

Status Runtime::require_tray(std::string_view id) const {
    if (!has_tray(id)) {
        return std::unexpected(quoted("there is no tray icon", id));
    }
    return {};
}

// Runs with m_mutex held by menu_click and takes no lock itself. True when any handle of the menu
// maps to this id; an unknown menu gives false.
bool Runtime::menu_holds_item(std::uint64_t menu, std::string_view item_id) const {
    const auto entries = m_menus.find(menu);
    if (entries == m_menus.end()) {
        return false;
    }
    return std::ranges::any_of(entries->second, [&](std::uint64_t handle) {
        const auto item = m_menu_items.find(handle);
        return item != m_menu_items.end() && item->second == item_id;
    });
}

// --- events to pages ---

Status Runtime::emit(std::optional<std::string> target, std::string event, Json payload) {
    // A named target must exist now; a broadcast needs no window. Target, event and payload are
    // moved into the work so it owns them if it is posted.
    if (target) {
        if (Status known = require_window(*target); !known) {
            return known;
        }
    }
    return change(
        [this, target = std::move(target), event = std::move(event),
         payload = std::move(payload)](Backend&) { return deliver(target, event, payload); });
}

Status Runtime::deliver(const std::optional<std::string>& target, const std::string& event,
                        const Json& payload) {
    bool awaited = false;
    {
        std::lock_guard lock(m_mutex);
        // Events for whoever listens are not kept: only those sent to the window by name.
        awaited = target && m_held.contains(*target);
    }
    // Asked without the lock: the backend may ask the display. Pages subscribe on this thread,
    // so none comes meanwhile.
    const bool keep = awaited && m_backend->keeps_events_for(*target);
    // Labels are gathered under the lock and delivered after it, so the backend is never called
    // with m_mutex held.
    std::vector<std::string> labels;
    {
        std::lock_guard lock(m_mutex);
        // Held only when the target is awaited and the backend keeps events for it; the loop below
        // still delivers to any current listeners.
        if (const auto held = keep ? m_held.find(*target) : m_held.end(); held != m_held.end()) {
            hold(held->second, event, payload);
        }
        for (const auto& [label, events] : m_subscriptions) {
            const auto listeners = events.find(event);
            // A window qualifies only with at least one listener for this exact event name.
            if ((!target || *target == label) && listeners != events.end() &&
                !listeners->second.empty()) {
                labels.push_back(label);
            }
        }
    }
    return deliver_to(labels, event, payload);
}

Status Runtime::deliver_to(const std::vector<std::string>& labels, const std::string& event,
                           const Json& payload) {
    // Every label is tried even after a failure, and the first error is reported; failures at the
    // second and third window return the second's.
    Status result;
    for (const std::string& label : labels) {
        Status delivered = m_backend->deliver_event(label, event, payload);
        if (!delivered && result) {
            result = std::move(delivered);
        }
    }
    return result;
}

void Runtime::hold(std::vector<std::pair<std::string, Json>>& held, const std::string& event,
                   const Json& payload) {
    // At the cap the oldest held event goes, so with 1024 held, a new event leaves events 2 to
    // 1025.
    if (held.size() >= max_held_events) {
        held.erase(held.begin());
    }
    held.emplace_back(event, payload);
}

std::uint64_t Runtime::listen(const std::string& label, const std::string& event) {
    std::vector<Json> kept;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        // Listener ids come from one counter, starting at 1, for all windows and events.
        id = m_next_listener++;
        m_subscriptions[label][event].insert(id);
        // The first subscription of a new page ends the keeping; what it did not ask for goes.
        if (auto found = m_held.find(label); found != m_held.end()) {
            for (auto& [name, payload] : found->second) {
                if (name == event) {
                    // Moved out, since the whole entry is erased next.
                    kept.push_back(std::move(payload));
                }
            }
            m_held.erase(found);
        }
    }
    if (!kept.empty()) {
        (void)change([this, label, event, kept = std::move(kept)](Backend&) -> Status {
            for (const Json& payload : kept) {
                (void)deliver_to({label}, event, payload);
            }
            return {};
        });
    }
    return id;
}

void Runtime::unlisten(const std::string& label, const std::string& event, std::uint64_t id) {
    // Unknown labels, events or ids are ignored; an event left with no listeners is removed, while
    // the label's entry stays even when empty.
    std::lock_guard lock(m_mutex);
    const auto window = m_subscriptions.find(label);
    if (window == m_subscriptions.end()) {
        return;
    }
    const auto listeners = window->second.find(event);
    if (listeners != window->second.end()) {
        listeners->second.erase(id);
        if (listeners->second.empty()) {
            window->second.erase(listeners);
        }
    }
}

// --- the run loop, exit and restart ---

int Runtime::run(RunEventHandler handler) {
    // Set before the loop, so notify sees it from ready on; run returns only once the loop has
    // returned and finish has run.
    m_run_handler = std::move(handler);
    m_backend->run([this] { ready(); });
    return finish();
}

int Runtime::finish() {
    const int code = end(0);
    let_go();
    return code;
}

int Runtime::end(int code) {
    // From here on no thread waits for the main thread, which runs its loop no more, so the
    // exit handlers may join the threads that were waiting for it.
    m_loop_ended = true;
    // The flag stops new waits from starting; the stop request releases waits already in progress.
    m_loop_gone.request_stop();
    {
        std::lock_guard lock(m_mutex);
        if (m_exit_code) {
            code = *m_exit_code;  // the first exit request stands
        } else {
            m_exit_code = code;
        }
    }
    // Exit requested may already have fired from the work exit posts; the exchanged flags let each
    // event fire once.
    notify_exit_requested(code);
    notify_exit(code);
    // Started only now that the exit handlers have run, so that the new instance finds the
    // daemon of this one gone; this process then ends as on any exit.
    if (m_restart_requested) {
        // A started restart makes this process's code 0 and a failed one 1, whatever code was
        // settled above.
        code = start_new_instance();
    }
    {
        std::lock_guard lock(m_mutex);
        // Published under the lock, then notify_all wakes any restart caller waiting on another
        // thread.
        m_ended_with = code;
    }
    m_ended.notify_all();
    return code;
}

void Runtime::let_go() {
    // The tasks first: they use the records.
    m_tasks.close();
    // Records hold handles, and handles hold the runtime: dropped newest first, each outside the
    // lock, since a record's destructor may still look up the older ones.
    for (;;) {
        // The record is moved into this local and destroyed at the end of each pass, after the
        // lock is released.
        std::shared_ptr<void> record;
        {
            std::lock_guard lock(m_mutex);
            if (m_record_order.empty()) {
                break;
            }
            const auto found = m_records.find(m_record_order.back());
            m_record_order.pop_back();
            if (found != m_records.end()) {
                record = std::move(found->second);
                m_records.erase(found);
            }
        }
    }
    // Handlers and trays are swapped into locals and destroyed when this function returns, outside
    // the lock, since their callbacks hold handles that reach the runtime.
    decltype(m_window_handlers) window_handlers;
    decltype(m_trays) trays;
    {
        std::lock_guard lock(m_mutex);
        window_handlers.swap(m_window_handlers);
        trays.swap(m_trays);
    }
    // Cleared last; from here on notify calls nothing.
    m_run_handler = nullptr;
}

void Runtime::ready() {
    // Only windows configured with create are made here, in configuration order, each registered
    // as soon as it exists; any failure is a fatal stop.
    for (const WindowConfig& config : m_context.windows) {
        if (!config.create) {
            continue;
        }
        if (Status created = m_backend->create_window(config); !created) {
            fatal_stop(product() + ": the setup failed: " + created.error());
        }
        std::lock_guard lock(m_mutex);
        m_windows.push_back(config.label);
    }
    if (m_setup) {
        // Setup runs once the windows exist; the ready run event fires after it succeeds.
        if (Status set_up = m_setup(app()); !set_up) {
            fatal_stop(product() + ": the setup failed: " + set_up.error());
        }
    }
    notify(RunEvent{RunEventKind::ready, std::nullopt});
}

void Runtime::notify(const RunEvent& event) {
    // Events before run sets the handler, or after let_go clears it, go to no one.
    if (m_run_handler) {
        m_run_handler(app(), event);
    }
}

void Runtime::notify_exit_requested(int code) {
    if (!std::exchange(m_exit_requested_notified, true)) {
        notify(RunEvent{RunEventKind::exit_requested, code});
    }
}

void Runtime::notify_exit(int code) {
    if (!std::exchange(m_exit_notified, true)) {
        notify(RunEvent{RunEventKind::exit, code});
    }
}

int Runtime::start_new_instance() {
    // A failed start is reported on stderr, and the process then ends with code 1.
    if (Status started = m_backend->start_new_instance(m_restart_fds); !started) {
        const std::string line = product() + ": cannot restart: " + started.error() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    return 0;
}

void Runtime::exit(int code) {
    {
        std::lock_guard lock(m_mutex);
        if (m_exit_code) {
            return;  // the first exit request stands
        }
        m_exit_code = code;
    }
    m_backend->post([this, code] {
        notify_exit_requested(code);
        m_backend->quit_loop();
    });
}

void Runtime::restart() {
    // Marks the restart and asks the loop to quit; on the main thread end then runs at once, with
    // code 0 unless an exit set another.
    request_restart();
    if (m_backend->is_main_thread()) {
        // Inside the loop nothing else may run after this, so the program ends here, by the
        // end that follows the loop.
        m_backend->end_process(end(0));
    }
    // The main thread restarts once the loop has ended; this thread must not go on meanwhile.
    // Nor may it wait beyond the end: what follows it joins the task workers, and a worker that
    // waits for good would hold the old process, and its instance lock, beside the new one.
    std::unique_lock lock(m_mutex);
    // Waits until end publishes m_ended_with, which becomes this process's exit code.
    m_ended.wait(lock, [this] { return m_ended_with.has_value(); });
    const int code = *m_ended_with;
    lock.unlock();
    m_backend->end_process(code);
    std::unreachable();  // a backend's end_process never returns
}

void Runtime::request_restart() {
    // As between two exits, the first request stands: after an exit the program just ends.
    {
        std::lock_guard lock(m_mutex);
        // If an exit came first the flag stays off, and the exit(0) below returns at once.
        if (!m_exit_code) {
            m_restart_requested = true;
        }
    }
    exit(0);
}

void Runtime::display_lost() {
    if (!m_backend->is_main_thread()) {
        // The exit handlers run on the main thread: it runs this from its loop soon, or meets
        // the loss on its own connection first. Either way the process ends there.
        m_backend->post([this] { display_lost(); });
        core::park_forever();
    }
    // A new instance would find no display either.
    m_restart_requested = false;
    // Exit code 1, unless an exit asked for another code before.
    m_backend->end_process(end(1));
    std::unreachable();  // a backend's end_process never returns
}

// --- services ---

Status Runtime::enable_autostart() {
    // Each autostart call fails unless the parts supplied autostart arguments; an empty list still
    // counts as registered.
    if (!m_autostart_arguments) {
        return std::unexpected("the start-at-login service is not registered");
    }
    auto program = os::executable_path();
    if (!program) {
        return std::unexpected("the program's own path is unknown: " + program.error());
    }
    // The running executable's path goes with the product name and the registered arguments.
    return core::enable_autostart(
        {m_context.identity.product_name, std::move(*program), *m_autostart_arguments});
}

Status Runtime::disable_autostart() {
    if (!m_autostart_arguments) {
        return std::unexpected("the start-at-login service is not registered");
    }
    return core::disable_autostart(m_context.identity.product_name);
}

Result<bool> Runtime::autostart_enabled() {
    if (!m_autostart_arguments) {
        return std::unexpected("the start-at-login service is not registered");
    }
    return core::autostart_enabled(m_context.identity.product_name);
}

// Uses the whole monitor and the window's outer size: a 1920×1080 monitor at 0,0 and a 400×300
// window give 1520,780. The move itself goes through change.
Status Runtime::move_to_bottom_right(const std::string& label) {
    if (!m_positioner) {
        return std::unexpected("the window-positioning service is not registered");
    }
    if (Status known = require_window(label); !known) {
        return known;
    }
    Result<std::optional<Monitor>> monitor =
        on_main([&](Backend& b) { return b.window_monitor(label); });
    if (!monitor) {
        return std::unexpected(monitor.error());
    }
    if (!*monitor) {
        return std::unexpected(quoted("there is no monitor under window", label));
    }
    Result<PhysicalSize> size = on_main([&](Backend& b) { return b.window_outer_size(label); });
    if (!size) {
        return std::unexpected(size.error());
    }
    const PhysicalPosition position = core::bottom_right_position(**monitor, *size);
    return change([label, position](Backend& b) { return b.set_window_position(label, position); });
}

// --- what the backend reports ---

void Runtime::window_event(std::string_view label, const WindowEvent& event) {
    // Focus and registry change under the lock; the handler is called only after the lock is
    // released, so it may call back into the runtime, whose mutex is not recursive.
    std::shared_ptr<std::function<void(const WindowEvent&)>> handler;
    {
        std::lock_guard lock(m_mutex);
        if (event.kind == WindowEventKind::focus_gained) {
            // Emplacing an already focused label changes nothing.
            m_focused.emplace(label);
        } else if (event.kind == WindowEventKind::focus_lost) {
            if (const auto found = m_focused.find(label); found != m_focused.end()) {
                m_focused.erase(found);
            }
        }
        if (const auto found = m_window_handlers.find(label); found != m_window_handlers.end()) {
            handler = found->second;
        }
        if (event.kind == WindowEventKind::destroyed) {
            forget_window(label);
        }
    }
    if (handler && *handler) {
        (*handler)(event);
    }
}

// Clears the label from the window list, the focus set, the subscriptions and the held events, so
// a later window with the same label starts with none of them.
void Runtime::forget_window(std::string_view label) {
    std::erase(m_windows, label);
    if (const auto found = m_focused.find(label); found != m_focused.end()) {
        m_focused.erase(found);
    }
    if (const auto found = m_subscriptions.find(label); found != m_subscriptions.end()) {
        m_subscriptions.erase(found);
    }
    if (const auto found = m_held.find(label); found != m_held.end()) {
        m_held.erase(found);
    }
}

// Unknown tray ids are ignored; the callback runs unlocked on a copied tray.
void Runtime::tray_event(std::string_view tray_id, const TrayEvent& event) {
    std::shared_ptr<const Tray> tray;
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_trays.find(tray_id); found != m_trays.end()) {
            tray = found->second;
        }
    }
    if (tray && tray->on_event) {
        tray->on_event(app(), event);
    }
}

void Runtime::end_requested() {
    // The backend's request to end is an ordinary exit with code 0.
    exit(0);
}

void Runtime::menu_click(std::string_view item_id) {
    // Item ids need not be unique, so every tray whose menu holds an item with this id is told of
    // the click.
    std::vector<std::shared_ptr<const Tray>> owners;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, tray] : m_trays) {
            if (tray->menu && menu_holds_item(*tray->menu, item_id)) {
                owners.push_back(tray);
            }
        }
    }
    for (const auto& tray : owners) {
        if (tray->on_menu_click) {
            tray->on_menu_click(app(), item_id);
        }
    }
}

void Runtime::page_loaded(std::string_view label) {
    // A loaded page drops the window's old subscriptions; held events are left untouched.
    std::lock_guard lock(m_mutex);
    if (const auto found = m_subscriptions.find(label); found != m_subscriptions.end()) {
        m_subscriptions.erase(found);
    }
}

void Runtime::page_coming(std::string_view label) {
    // The old page's subscriptions go, and the window becomes awaited: deliver holds events named
    // to it until its first listen.
    std::lock_guard lock(m_mutex);
    if (const auto found = m_subscriptions.find(label); found != m_subscriptions.end()) {
        m_subscriptions.erase(found);
    }
    // A view made while the one before it was still awaited adds to what is kept, in order.
    m_held.try_emplace(std::string(label));
}

void Runtime::page_message(std::string_view label, std::string_view page_url,
                           std::string_view message, Responder reply) {
    Result<core::PageRequest> request = core::parse_page_message(message);
    // A message that does not parse, or a call the permissions refuse, is rejected to the page and
    // goes no further.
    if (!request) {
        reply.reject(request.error());
        return;
    }
    // Whether the page is embedded comes from its URL and decides whether host commands get
    // checked.
    const core::PageCall call{request->command, label, core::is_embedded_page(page_url)};
    if (Status allowed = core::check_page_call(m_context.permissions, call); !allowed) {
        reply.reject(allowed.error());
        return;
    }
    Invocation invocation(std::move(request->command), std::move(request->payload),
                          std::string(label), std::move(reply));
    // The page's call must not unwind through the backend's event loop.
    try {
        // Names in a builtin area go to run_builtin; all other names go to the application's
        // dispatcher.
        if (core::is_builtin_command(invocation.command())) {
            core::run_builtin(*this, invocation);
        } else {
            dispatch_host_command(invocation);
        }
    } catch (const std::exception& error) {
        invocation.reject("command " + invocation.command() + " failed: " + error.what());
    }
}

void Runtime::dispatch_host_command(Invocation& invocation) {
    // With no dispatcher, or one that returns false, the page gets: command <name> not found.
    if (!m_dispatcher || !m_dispatcher(app(), invocation)) {
        invocation.reject("command " + invocation.command() + " not found");
    }
}

}  // namespace shell
