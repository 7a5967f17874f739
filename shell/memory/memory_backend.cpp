/*
 * In-memory backend for tests. The main thread is whichever thread calls `run`, which pumps a task
 * queue that `post` fills; both share `m_queue` under `m_mutex` and signal through `m_changed`.
 * Most Backend operations take the lock, call `begin` to log the call and pick up any injected
 * failure, then read or change the records of windows, menus and trays. Test controls set the
 * simulated desktop, post user and page actions to the loop, and read the records back. The
 * waiting helpers block on `m_changed` until a flag or a queue size is reached.
 */
#include "memory_backend.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/main_thread.h"
#include "core/pages.h"

namespace shell::memory {

namespace {

// Builds the error text for an unknown object, e.g. ("window", "main") gives "window `main` does
// not exist".
std::string missing(std::string_view what, std::string_view name) {
    return std::string(what) + " `" + std::string(name) + "` does not exist";
}

// Half-open test: a monitor at x 0 with width 1920 contains x 1919.5 but not 1920, so a point on a
// shared edge belongs to exactly one of two touching monitors.
bool contains(const Monitor& monitor, double x, double y) {
    return x >= monitor.position.x && x < monitor.position.x + double(monitor.size.width) &&
           y >= monitor.position.y && y < monitor.position.y + double(monitor.size.height);
}

}  // namespace

MemoryBackend::MemoryBackend() = default;
MemoryBackend::~MemoryBackend() = default;

// --- the loop ---

bool MemoryBackend::is_main_thread() const {
    // `m_main_thread` is empty until `run` sets it, and an empty optional never equals a thread
    // id, so before `run` no thread counts as main.
    std::lock_guard lock(m_mutex);
    return m_main_thread == std::this_thread::get_id();
}

void MemoryBackend::post(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    // Tasks posted before `run` (loop idle) are queued and run once the loop starts; only an ended
    // loop drops them. The lock is released before the task is destroyed, as in `run`, so
    // destroying it runs outside the lock.
    if (m_loop == LoopState::ended) {
        lock.unlock();
        task = nullptr;  // dropped unrun, as by a loop that is gone
        return;
    }
    m_queue.push_back(std::move(task));
    // Wakes the loop and any `wait_until_queued` caller.
    m_changed.notify_all();
}

Status MemoryBackend::init(BackendEvents& events) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("init"); !failure) {
        return failure;
    }
    // The fire, click and page tasks call through `m_events`, so they need a successful `init`
    // before the loop runs them; an injected "init" failure leaves it null.
    m_events = &events;
    return {};
}

void MemoryBackend::run(std::function<void()> on_ready) {
    {
        std::lock_guard lock(m_mutex);
        // Set before `on_ready`, so `on_ready` and everything it calls count as running on the
        // main thread.
        m_main_thread = std::this_thread::get_id();
        m_loop = LoopState::running;
    }
    on_ready();
    {
        std::lock_guard lock(m_mutex);
        // Set only after `on_ready` returns; this is what `wait_until_ready` waits for.
        m_ready = true;
        m_changed.notify_all();
    }
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            // Quit is checked before the queue, so tasks still queued when `quit_loop` is called
            // are not run but dropped below.
            m_changed.wait(lock, [&] { return m_quit || !m_queue.empty(); });
            if (m_quit) {
                break;
            }
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Run outside the lock: tasks call back into backend operations that lock `m_mutex`, which
        // is not recursive.
        task();
    }
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        // From here `post` drops tasks, and a `flush` probe that was queued is destroyed unrun,
        // which breaks its promise.
        m_loop = LoopState::ended;
        dropped.swap(m_queue);
        m_changed.notify_all();
    }
    // Destroyed outside the lock: a dropped task may answer someone who waits for it.
    dropped.clear();
}

// The call is logged, but an injected failure is ignored: the loop quits regardless.
void MemoryBackend::quit_loop() {
    std::lock_guard lock(m_mutex);
    (void)begin("quit_loop");
    m_quit = true;
    m_changed.notify_all();
}

// The file descriptors are ignored; the flag is set only when no failure is injected, and waking
// `m_changed` releases `wait_until_restart`.
Status MemoryBackend::start_new_instance(const std::vector<int>&) {
    std::lock_guard lock(m_mutex);
    Status started = begin("start_new_instance");
    if (started) {
        m_restart = true;
        m_changed.notify_all();
    }
    return started;
}

void MemoryBackend::end_process(int code) {
    {
        std::lock_guard lock(m_mutex);
        (void)begin("end_process");
        // Recorded even with an injected failure; the notify releases `wait_until_ended`.
        m_ended_with = code;
        m_changed.notify_all();
    }
    // Parked after the lock is released, so other threads can still read the records while this
    // thread never returns.
    core::park_forever();
}

// The caller must hold `m_mutex`. `on_main_thread` is false for every call made before `run`. The
// failure map uses `std::less<>`, so the lookup takes the string_view without building a string.
Status MemoryBackend::begin(std::string_view operation) {
    const auto self = std::this_thread::get_id();
    m_operations.push_back({std::string(operation), self, m_main_thread == self});
    if (const auto failure = m_failures.find(operation); failure != m_failures.end()) {
        return std::unexpected(failure->second);
    }
    return {};
}

// --- windows ---

WindowRecord* MemoryBackend::find_window(const std::string& label) {
    // Closed windows stay in `m_windows` so `window()` still reports them and `create_window`
    // refuses their label, but every operation here treats them as missing.
    const auto found = m_windows.find(label);
    return found == m_windows.end() || found->second.closed ? nullptr : &found->second;
}

// Uses the window's centre: a window at (100, 100) sized 200×100 has centre (200, 150), and the
// first monitor in `m_monitors` order that contains it wins; none gives no monitor.
std::optional<Monitor> MemoryBackend::monitor_of(const WindowRecord& window) const {
    const double x = window.position.x + window.size.width / 2.0;
    const double y = window.position.y + window.size.height / 2.0;
    const auto found =
        std::ranges::find_if(m_monitors, [&](const Monitor& m) { return contains(m, x, y); });
    return found == m_monitors.end() ? std::nullopt : std::optional<Monitor>(*found);
}

// Shared path of window changes: log, injected failure, lookup, then `change` runs while the lock
// is held.
Status MemoryBackend::with_window(std::string_view operation, const std::string& label,
                                  const std::function<void(WindowRecord&)>& change) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin(operation); !failure) {
        return failure;
    }
    WindowRecord* window = find_window(label);
    if (window == nullptr) {
        return std::unexpected(missing("window", label));
    }
    change(*window);
    return {};
}

// Same as `with_window` for reads; the Status error is carried over into a `Result<T>`.
template <class T>
Result<T> MemoryBackend::query_window(std::string_view operation, const std::string& label,
                                      const std::function<T(const WindowRecord&)>& read) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin(operation); !failure) {
        return std::unexpected(failure.error());
    }
    const WindowRecord* window = find_window(label);
    if (window == nullptr) {
        return std::unexpected(missing("window", label));
    }
    return read(*window);
}

Status MemoryBackend::create_window(const WindowConfig& config) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("create_window"); !failure) {
        return failure;
    }
    // Checks every record, closed ones included, so a label can never be reused.
    if (m_windows.contains(config.label)) {
        return std::unexpected("window `" + config.label + "` exists already");
    }
    double scale = 1.0;
    // Scale comes from the primary monitor when its index is valid, else 1.0. With scale 1.5 a
    // config of 800×600 gives 1200×900; 801 at 1.25 is 1001.25, rounded to 1001. Position stays at
    // (0, 0).
    if (m_primary && *m_primary < m_monitors.size()) {
        scale = m_monitors[*m_primary].scale_factor;
    }
    WindowRecord window;
    window.config = config;
    // Each window takes the next number, so handles grow by one per window in creation order.
    window.native_handle = m_next_native++;
    window.visible = config.visible;
    window.size = {static_cast<std::uint32_t>(std::lround(config.width * scale)),
                   static_cast<std::uint32_t>(std::lround(config.height * scale))};
    window.focusable = config.focusable;
    window.shadow = config.shadow;
    // A window starts focused only when it is shown, asks for focus and can take it.
    window.focused = config.visible && config.focus && config.focusable;
    m_windows.emplace(config.label, std::move(window));
    m_window_order.push_back(config.label);
    return {};
}

Status MemoryBackend::show_window(const std::string& label) {
    // Showing does not give focus; `focus_window` or a focus event does.
    return with_window("show_window", label, [](WindowRecord& w) { w.visible = true; });
}

Status MemoryBackend::hide_window(const std::string& label) {
    return with_window("hide_window", label, [](WindowRecord& w) {
        w.visible = false;
        w.focused = false;
    });
}

// Focus is exclusive: every other record, closed ones included, loses it. For an unfocusable
// window the call succeeds and changes nothing.
Status MemoryBackend::focus_window(const std::string& label) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("focus_window"); !failure) {
        return failure;
    }
    WindowRecord* window = find_window(label);
    if (window == nullptr) {
        return std::unexpected(missing("window", label));
    }
    if (window->focusable) {
        for (auto& [other, record] : m_windows) {
            record.focused = false;
        }
        window->focused = true;
    }
    return {};
}

Status MemoryBackend::set_window_position(const std::string& label, PhysicalPosition position) {
    return with_window("set_window_position", label,
                       [&](WindowRecord& w) { w.position = position; });
}

Status MemoryBackend::set_window_size(const std::string& label, PhysicalSize size) {
    return with_window("set_window_size", label, [&](WindowRecord& w) { w.size = size; });
}

Status MemoryBackend::set_window_shadow(const std::string& label, bool enabled) {
    return with_window("set_window_shadow", label, [&](WindowRecord& w) { w.shadow = enabled; });
}

Status MemoryBackend::set_window_ignore_cursor_events(const std::string& label, bool ignore) {
    return with_window("set_window_ignore_cursor_events", label,
                       [&](WindowRecord& w) { w.ignore_cursor_events = ignore; });
}

Status MemoryBackend::set_window_focusable(const std::string& label, bool focusable) {
    return with_window("set_window_focusable", label, [&](WindowRecord& w) {
        w.focusable = focusable;
        // Turning focusable off drops focus; turning it back on does not restore it.
        w.focused = w.focused && focusable;
    });
}

Status MemoryBackend::close_window(const std::string& label) {
    // The record is kept, so a second close reports the window as missing.
    return with_window("close_window", label, [](WindowRecord& w) {
        w.closed = true;
        w.visible = false;
        w.focused = false;
    });
}

Result<bool> MemoryBackend::window_visible(const std::string& label) {
    return query_window<bool>("window_visible", label,
                              [](const WindowRecord& w) { return w.visible; });
}

Result<PhysicalPosition> MemoryBackend::window_outer_position(const std::string& label) {
    return query_window<PhysicalPosition>("window_outer_position", label,
                                          [](const WindowRecord& w) { return w.position; });
}

Result<PhysicalSize> MemoryBackend::window_outer_size(const std::string& label) {
    return query_window<PhysicalSize>("window_outer_size", label,
                                      [](const WindowRecord& w) { return w.size; });
}

// The windows have no frame, so inside and outside are the same.
Result<PhysicalPosition> MemoryBackend::window_inner_position(const std::string& label) {
    return query_window<PhysicalPosition>("window_inner_position", label,
                                          [](const WindowRecord& w) { return w.position; });
}

Result<PhysicalSize> MemoryBackend::window_inner_size(const std::string& label) {
    return query_window<PhysicalSize>("window_inner_size", label,
                                      [](const WindowRecord& w) { return w.size; });
}

Result<double> MemoryBackend::window_scale_factor(const std::string& label) {
    // 1.0 when the window's centre lies on no monitor.
    return query_window<double>("window_scale_factor", label, [this](const WindowRecord& w) {
        const std::optional<Monitor> monitor = monitor_of(w);
        return monitor ? monitor->scale_factor : 1.0;
    });
}

Result<std::optional<Monitor>> MemoryBackend::window_monitor(const std::string& label) {
    return query_window<std::optional<Monitor>>(
        "window_monitor", label, [this](const WindowRecord& w) { return monitor_of(w); });
}

Result<NativeWindowHandle> MemoryBackend::window_native_handle(const std::string& label) {
    return query_window<NativeWindowHandle>("window_native_handle", label,
                                            [](const WindowRecord& w) { return w.native_handle; });
}

// --- monitors and the cursor ---

Result<std::vector<Monitor>> MemoryBackend::monitors() {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("monitors"); !failure) {
        return std::unexpected(failure.error());
    }
    return m_monitors;
}

Result<std::optional<Monitor>> MemoryBackend::primary_monitor() {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("primary_monitor"); !failure) {
        return std::unexpected(failure.error());
    }
    // No primary, or an index past the end (e.g. `set_primary(2)` with two monitors), gives an
    // empty optional rather than an error.
    if (!m_primary || *m_primary >= m_monitors.size()) {
        return std::optional<Monitor>();
    }
    return std::optional<Monitor>(m_monitors[*m_primary]);
}

Result<Point> MemoryBackend::cursor_position() {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("cursor_position"); !failure) {
        return std::unexpected(failure.error());
    }
    return m_cursor;
}

// --- menus and trays ---

Status MemoryBackend::create_menu_item(std::uint64_t handle, const MenuItemOptions& options) {
    // A handle used again replaces the earlier item without error; items are never removed.
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("create_menu_item"); !failure) {
        return failure;
    }
    m_items[handle] = Item{options.id, options.text, options.enabled};
    return {};
}

Status MemoryBackend::create_separator(std::uint64_t handle) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("create_separator"); !failure) {
        return failure;
    }
    m_separators.insert(handle);
    return {};
}

Status MemoryBackend::create_menu(std::uint64_t handle,
                                  const std::vector<MenuEntryDescription>& entries) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("create_menu"); !failure) {
        return failure;
    }
    // Every entry is checked before anything is stored, so one unknown handle refuses the whole
    // menu. A reused menu handle replaces the earlier list.
    for (const MenuEntryDescription& entry : entries) {
        const bool known =
            entry.separator ? m_separators.contains(entry.handle) : m_items.contains(entry.handle);
        if (!known) {
            return std::unexpected("menu entry " + std::to_string(entry.handle) +
                                   " does not exist");
        }
    }
    // Only handles are stored, so later text or enabled changes show up when the menu is read.
    m_menus[handle] = entries;
    return {};
}

Status MemoryBackend::with_item(std::string_view operation, std::uint64_t handle,
                                const std::function<void(Item&)>& change) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin(operation); !failure) {
        return failure;
    }
    const auto item = m_items.find(handle);
    if (item == m_items.end()) {
        return std::unexpected(missing("menu item", std::to_string(handle)));
    }
    change(item->second);
    return {};
}

Status MemoryBackend::set_menu_item_text(std::uint64_t handle, const std::string& text) {
    return with_item("set_menu_item_text", handle, [&](Item& item) { item.text = text; });
}

Status MemoryBackend::set_menu_item_enabled(std::uint64_t handle, bool enabled) {
    return with_item("set_menu_item_enabled", handle, [&](Item& item) { item.enabled = enabled; });
}

Status MemoryBackend::create_tray(const TrayDescription& desc) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("create_tray"); !failure) {
        return failure;
    }
    if (m_trays.contains(desc.id)) {
        return std::unexpected("tray icon `" + desc.id + "` exists already");
    }
    // A tray may have no menu, but a named menu must already exist.
    if (desc.menu && !m_menus.contains(*desc.menu)) {
        return std::unexpected(missing("menu", std::to_string(*desc.menu)));
    }
    m_trays[desc.id] = Tray{desc.icon, desc.tooltip, desc.menu, desc.menu_on_left_click};
    return {};
}

Status MemoryBackend::with_tray(std::string_view operation, const std::string& id,
                                const std::function<void(Tray&)>& change) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin(operation); !failure) {
        return failure;
    }
    const auto tray = m_trays.find(id);
    if (tray == m_trays.end()) {
        return std::unexpected(missing("tray icon", id));
    }
    change(tray->second);
    return {};
}

Status MemoryBackend::set_tray_icon(const std::string& id, const Image& icon) {
    return with_tray("set_tray_icon", id, [&](Tray& tray) { tray.icon = icon; });
}

Status MemoryBackend::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
    return with_tray("set_tray_tooltip", id, [&](Tray& tray) { tray.tooltip = tooltip; });
}

Result<std::optional<Rect>> MemoryBackend::tray_rect(const std::string& id) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("tray_rect"); !failure) {
        return std::unexpected(failure.error());
    }
    if (!m_trays.contains(id)) {
        return std::unexpected(missing("tray icon", id));
    }
    // The same test-set rectangle serves every tray; none when the test set none.
    return m_tray_rect;
}

bool MemoryBackend::keeps_events_for(const std::string& label) {
    // Does not call `begin`, so it is neither logged nor able to fail.
    std::lock_guard lock(m_mutex);
    return !m_dropping_events.contains(label);
}

Status MemoryBackend::deliver_event(const std::string& label, const std::string& event,
                                    const Json& payload) {
    std::lock_guard lock(m_mutex);
    if (Status failure = begin("deliver_event"); !failure) {
        return failure;
    }
    // A closed window counts as missing, so nothing is recorded for it.
    if (find_window(label) == nullptr) {
        return std::unexpected(missing("window", label));
    }
    // The page is handed the payload's JSON text and parses it, as on the GTK backend; what it
    // gets is that text parsed, with invalid UTF-8 replaced the same way.
    const std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    m_deliveries.push_back({label, event, Json::parse(text)});
    return {};
}

// --- the simulated desktop ---

void MemoryBackend::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(m_mutex);
    // Not checked against `m_primary`; readers treat an out-of-range primary as none.
    m_monitors = std::move(monitors);
}

void MemoryBackend::set_primary(std::optional<std::size_t> index) {
    std::lock_guard lock(m_mutex);
    // Not checked against the monitor list; see `primary_monitor`.
    m_primary = index;
}

void MemoryBackend::set_cursor(Point position) {
    std::lock_guard lock(m_mutex);
    m_cursor = position;
}

void MemoryBackend::set_tray_rect(std::optional<Rect> rect) {
    std::lock_guard lock(m_mutex);
    m_tray_rect = rect;
}

void MemoryBackend::fail(const std::string& operation, std::string error) {
    std::lock_guard lock(m_mutex);
    // One error per operation name; a later `fail` for the same name replaces it.
    m_failures[operation] = std::move(error);
}

void MemoryBackend::clear_failure(const std::string& operation) {
    std::lock_guard lock(m_mutex);
    m_failures.erase(operation);
}

// --- what a user or a page does ---

void MemoryBackend::fire_window_event(const std::string& label, WindowEvent event) {
    // The task captures `this`, so the backend must outlive every posted task.
    post([this, label, event] {
        {
            std::lock_guard lock(m_mutex);
            // Focus events update the record first, so a handler that queries sees the new state;
            // the event is passed on even when the window is missing or closed.
            if (WindowRecord* window = find_window(label)) {
                if (event.kind == WindowEventKind::focus_gained) {
                    window->focused = true;
                } else if (event.kind == WindowEventKind::focus_lost) {
                    window->focused = false;
                }
            }
        }
        // Called after the lock is released so the handler can call backend operations.
        m_events->window_event(label, event);
    });
}

void MemoryBackend::fire_tray_event(const std::string& tray_id, TrayEvent event) {
    post([this, tray_id, event] { m_events->tray_event(tray_id, event); });
}

void MemoryBackend::click_menu_item(const std::string& item_id) {
    post([this, item_id] { m_events->menu_click(item_id); });
}

std::future<Result<Json>> MemoryBackend::page_call(const std::string& label,
                                                   const std::string& page_url,
                                                   const std::string& message) {
    // Shared so that every copy of the reply, and so every copy of the task, sets the same
    // promise.
    auto outcome = std::make_shared<std::promise<Result<Json>>>();
    std::future<Result<Json>> future = outcome->get_future();
    // Made here, so that a call the loop drops still settles: its last copy rejects.
    Responder reply([outcome](Result<Json> answer) { outcome->set_value(std::move(answer)); });
    post([this, label, page_url, message, reply] {
        m_events->page_message(label, page_url, message, reply);
    });
    return future;
}

Result<Json> MemoryBackend::subscribe(const std::string& label, const std::string& event) {
    const Json message = {{"cmd", "event.listen"}, {"args", {{"event", event}}}};
    // Must be called off the main thread: it waits for a task that only the loop runs. With event
    // "ready" the message is {"cmd":"event.listen","args":{"event":"ready"}}, sent as from
    // `index.html` under `core::page_origin`.
    return page_call(label, std::string(core::page_origin) + "index.html", message.dump()).get();
}

void MemoryBackend::reload_page(const std::string& label) {
    // Only posts the notice; nothing in the records changes.
    post([this, label] { m_events->page_loaded(label); });
}

void MemoryBackend::replace_page(const std::string& label) {
    post([this, label] { m_events->page_coming(label); });
}

void MemoryBackend::set_keeps_events(const std::string& label, bool keeps) {
    std::lock_guard lock(m_mutex);
    // Labels in `m_dropping_events` keep no events; erasing an absent label is harmless.
    if (keeps) {
        m_dropping_events.erase(label);
    } else {
        m_dropping_events.insert(label);
    }
}

// --- native show and hide ---

void MemoryBackend::set_native_visible(NativeWindowHandle handle, bool visible) {
    std::lock_guard lock(m_mutex);
    // Separate from the window records: it never changes `visible` there. Every call is logged in
    // order, repeats included.
    m_native_visible[handle] = visible;
    m_native_calls.emplace_back(handle, visible);
}

std::optional<bool> MemoryBackend::native_visible(NativeWindowHandle handle) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_native_visible.find(handle);
    return found == m_native_visible.end() ? std::nullopt : std::optional<bool>(found->second);
}

std::vector<std::pair<NativeWindowHandle, bool>> MemoryBackend::native_visibility_calls() const {
    std::lock_guard lock(m_mutex);
    return m_native_calls;
}

// --- records ---

std::optional<WindowRecord> MemoryBackend::window(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? std::nullopt : std::optional<WindowRecord>(found->second);
}

std::vector<std::string> MemoryBackend::window_labels() const {
    std::lock_guard lock(m_mutex);
    return m_window_order;
}

// The caller holds `m_mutex`. An unknown handle gives an empty list. Items are never removed and
// `create_menu` checked each handle, so `at` finds each item. Separators get no id or text and
// enabled false.
std::vector<MenuEntryRecord> MemoryBackend::menu_locked(std::uint64_t handle) const {
    std::vector<MenuEntryRecord> entries;
    const auto menu = m_menus.find(handle);
    if (menu == m_menus.end()) {
        return entries;
    }
    for (const MenuEntryDescription& desc : menu->second) {
        if (desc.separator) {
            entries.push_back({desc.handle, true, {}, {}, false});
        } else {
            const Item& item = m_items.at(desc.handle);
            entries.push_back({desc.handle, false, item.id, item.text, item.enabled});
        }
    }
    return entries;
}

std::vector<MenuEntryRecord> MemoryBackend::menu(std::uint64_t handle) const {
    std::lock_guard lock(m_mutex);
    return menu_locked(handle);
}

std::optional<TrayRecord> MemoryBackend::tray(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_trays.find(id);
    if (found == m_trays.end()) {
        return std::nullopt;
    }
    const Tray& tray = found->second;
    // The menu is resolved when read, so it reflects item changes made after the tray was created.
    return TrayRecord{tray.icon, tray.tooltip,
                      tray.menu ? menu_locked(*tray.menu) : std::vector<MenuEntryRecord>(),
                      tray.menu_on_left_click};
}

std::vector<DeliveryRecord> MemoryBackend::deliveries() const {
    std::lock_guard lock(m_mutex);
    return m_deliveries;
}

std::vector<OperationRecord> MemoryBackend::operations() const {
    std::lock_guard lock(m_mutex);
    return m_operations;
}

bool MemoryBackend::loop_quit() const {
    std::lock_guard lock(m_mutex);
    return m_quit;
}

bool MemoryBackend::restart_requested() const {
    std::lock_guard lock(m_mutex);
    return m_restart;
}

std::optional<int> MemoryBackend::ended_with() const {
    std::lock_guard lock(m_mutex);
    return m_ended_with;
}

// --- waiting ---

bool MemoryBackend::flush() {
    {
        std::lock_guard lock(m_mutex);
        // On the main thread the probe could never run while the caller waits, and with no running
        // loop nothing would answer it.
        if (m_loop != LoopState::running || m_main_thread == std::this_thread::get_id()) {
            return false;
        }
    }
    // A probe is posted behind everything queued and reports whether the queue is empty when it
    // runs. If earlier tasks posted more, it reports false and a new probe goes behind them, until
    // one finds the queue empty.
    for (;;) {
        auto drained = std::make_shared<std::promise<bool>>();
        std::future<bool> answer = drained->get_future();
        post([this, drained] {
            std::lock_guard lock(m_mutex);
            drained->set_value(m_queue.empty());
        });
        try {
            if (answer.get()) {
                return true;
            }
        } catch (const std::future_error&) {
            return false;  // the loop ended and dropped the probe
        }
    }
}

bool MemoryBackend::wait_until_ready(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // False when the limit passes first; the same holds for the other waits.
    return m_changed.wait_for(lock, limit, [&] { return m_ready; });
}

bool MemoryBackend::wait_until_restart(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_restart; });
}

bool MemoryBackend::wait_until_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_ended_with.has_value(); });
}

bool MemoryBackend::wait_until_queued(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // Counts only tasks not yet taken by the loop; the one that is running is not counted.
    return m_changed.wait_for(lock, limit, [&] { return m_queue.size() >= count; });
}

}  // namespace shell::memory
