/*
 * Implements the built-in commands a page can invoke. Each handler reads and checks its arguments
 * from the Invocation, calls the Runtime or its Backend, and settles the call with either resolve
 * or reject on each path. run_builtin looks the command's name up in a static table keyed by
 * catalogued names, and rejects names that are not in it. Shared helpers carry the common steps.
 * answer maps a Result or Status onto resolve or reject, and converted turns a success value into
 * Json. target_window picks and checks the window, and the window_* templates send queries through
 * on_main and changes through Runtime::change.
 */
#include "builtins.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string_view>

#include "command_catalogue.h"
#include "runtime.h"

namespace shell::core {

namespace {

using Command = void (*)(Runtime&, const Invocation&);

// Bounds for required_integer, which takes int64 limits. Keeping values within int32 or uint32
// makes the static_casts further on keep every accepted value.
constexpr auto int32_min = std::numeric_limits<std::int32_t>::min();
constexpr auto int32_max = std::numeric_limits<std::int32_t>::max();
constexpr auto uint32_max = std::numeric_limits<std::uint32_t>::max();
// Listener ids travel as JavaScript numbers.
constexpr std::int64_t max_listener_id = 9007199254740991;

// A success resolves with the Json value, and a failure rejects with the error text unchanged.
void answer(const Invocation& call, const Result<Json>& result) {
    if (result) {
        call.resolve(*result);
    } else {
        call.reject(result.error());
    }
}

// A successful Status resolves with JSON null, so the page still receives a reply for a command
// with no value.
void answer(const Invocation& call, const Status& status) {
    answer(call, status ? Result<Json>(nullptr) : Result<Json>(std::unexpected(status.error())));
}

template <class T, class ToJson>
Result<Json> converted(const Result<T>& result, ToJson to_json) {
    if (!result) {
        return std::unexpected(result.error());
    }
    return to_json(*result);
}

Json position_json(const PhysicalPosition& p) {
    return {{"x", p.x}, {"y", p.y}};
}
Json size_json(const PhysicalSize& s) {
    return {{"width", s.width}, {"height", s.height}};
}

// Produces camelCase keys for the page, for example {"name", "position":{"x","y"},
// "size":{"width","height"}, "workArea":{position,size}, "scaleFactor"}.
Json monitor_json(const Monitor& m) {
    return {{"name", m.name},
            {"position", position_json(m.position)},
            {"size", size_json(m.size)},
            {"workArea",
             {{"position", position_json(m.work_position)}, {"size", size_json(m.work_size)}}},
            {"scaleFactor", m.scale_factor}};
}

// A missing monitor becomes JSON null rather than a rejection.
Json optional_monitor_json(const std::optional<Monitor>& m) {
    return m ? monitor_json(*m) : Json(nullptr);
}

// Used where the value already converts to Json, as with autostart's bool.
Json identity(Json value) {
    return value;
}

// The window a command acts on: `label` when given, else the calling page's own.
Result<std::string> target_window(Runtime& runtime, const Invocation& call) {
    Result<std::optional<std::string>> label = call.optional_string("label");
    // A failure to read label ends the command. Only an absent label falls back to the caller's
    // window.
    if (!label) {
        return std::unexpected(label.error());
    }
    // For example, a call from the page in window "main" that gives no label acts on "main".
    std::string target = label->value_or(call.window_label());
    // Unknown labels are rejected here, before any Backend call is made.
    if (Status known = runtime.require_window(target); !known) {
        return std::unexpected(known.error());
    }
    return target;
}

template <class Query, class ToJson>
void window_query(Runtime& runtime, const Invocation& call, Query query, ToJson to_json) {
    Result<std::string> label = target_window(runtime, call);
    if (!label) {
        return call.reject(label.error());
    }
    // The lambda captures label by reference and runs the query with the Backend that on_main
    // passes in. Its result goes through to_json to answer.
    answer(call, converted(runtime.on_main([&](Backend& b) { return query(b, *label); }), to_json));
}

template <class Change>
void window_change(Runtime& runtime, const Invocation& call, Change change) {
    Result<std::string> label = target_window(runtime, call);
    if (!label) {
        return call.reject(label.error());
    }
    // The closure takes its own copies of label and change, so it does not depend on this
    // function's locals.
    answer(call, runtime.change([label = *label, change](Backend& b) { return change(b, label); }));
}

template <class Change>
void window_flag(Runtime& runtime, const Invocation& call, std::string_view key, Change change) {
    // The flag is read before the window, so a missing flag rejects before the label is looked at.
    Result<bool> flag = call.required_bool(key);
    if (!flag) {
        return call.reject(flag.error());
    }
    window_change(runtime, call, [flag = *flag, change](Backend& b, const std::string& label) {
        return change(b, label, flag);
    });
}

// --- event ---

void event_listen(Runtime& runtime, const Invocation& call) {
    Result<std::string> event = call.required_string("event");
    if (!event) {
        return call.reject(event.error());
    }
    // Resolves with whatever listen returns for this event, registered under the calling page's
    // window label.
    call.resolve(runtime.listen(call.window_label(), *event));
}

void event_unlisten(Runtime& runtime, const Invocation& call) {
    Result<std::string> event = call.required_string("event");
    // The id must lie between 0 and max_listener_id. Both arguments are read before either is
    // checked.
    Result<std::int64_t> id = call.required_integer("id", 0, max_listener_id);
    if (!event || !id) {
        // When both are bad, the event's error is the one reported.
        return call.reject(!event ? event.error() : id.error());
    }
    // The range check guarantees the id is at least 0, so the unsigned cast keeps its value.
    runtime.unlisten(call.window_label(), *event, static_cast<std::uint64_t>(*id));
    call.resolve(nullptr);
}

void emit_from_page(Runtime& runtime, const Invocation& call, std::optional<std::string> target) {
    Result<std::string> event = call.required_string("event");
    Result<std::optional<Json>> payload = call.optional_value("payload");
    if (!event || !payload) {
        return call.reject(!event ? event.error() : payload.error());
    }
    // An absent payload is sent as JSON null. The target is nullopt for event.emit and a window
    // label for event.emit_to.
    answer(call, runtime.emit(std::move(target), *event, payload->value_or(nullptr)));
}

void event_emit(Runtime& runtime, const Invocation& call) {
    emit_from_page(runtime, call, std::nullopt);
}

void event_emit_to(Runtime& runtime, const Invocation& call) {
    // For emit_to, the target is read and checked before the event name and payload.
    Result<std::string> target = call.required_string("target");
    if (!target) {
        return call.reject(target.error());
    }
    emit_from_page(runtime, call, *target);
}

// --- window queries ---

void window_scale_factor(Runtime& r, const Invocation& c) {
    window_query(
        r, c, [](Backend& b, const std::string& l) { return b.window_scale_factor(l); },
        [](double f) { return Json(f); });
}

void window_outer_position(Runtime& r, const Invocation& c) {
    window_query(
        r, c, [](Backend& b, const std::string& l) { return b.window_outer_position(l); },
        position_json);
}

void window_outer_size(Runtime& r, const Invocation& c) {
    window_query(
        r, c, [](Backend& b, const std::string& l) { return b.window_outer_size(l); }, size_json);
}

void window_inner_position(Runtime& r, const Invocation& c) {
    window_query(
        r, c, [](Backend& b, const std::string& l) { return b.window_inner_position(l); },
        position_json);
}

void window_inner_size(Runtime& r, const Invocation& c) {
    window_query(
        r, c, [](Backend& b, const std::string& l) { return b.window_inner_size(l); }, size_json);
}

void window_is_visible(Runtime& r, const Invocation& c) {
    window_query(
        r, c, [](Backend& b, const std::string& l) { return b.window_visible(l); },
        [](bool v) { return Json(v); });
}

void window_is_focused(Runtime& r, const Invocation& c) {
    Result<std::string> label = target_window(r, c);
    if (!label) {
        return c.reject(label.error());
    }
    // Focus comes from the runtime's own answer, not from a Backend query through on_main.
    c.resolve(r.is_focused(*label));
}

void window_current_monitor(Runtime& r, const Invocation& c) {
    window_query(
        r, c, [](Backend& b, const std::string& l) { return b.window_monitor(l); },
        optional_monitor_json);
}

void window_primary_monitor(Runtime& r, const Invocation& c) {
    // No window is involved, so a label argument is neither read nor checked here.
    answer(c, converted(r.on_main([](Backend& b) { return b.primary_monitor(); }),
                        optional_monitor_json));
}

void window_monitor_from_point(Runtime& r, const Invocation& c) {
    Result<double> x = c.required_number("x");
    Result<double> y = c.required_number("y");
    if (!x || !y) {
        return c.reject(!x ? x.error() : y.error());
    }
    // The coordinates are passed as doubles with no range check of their own.
    answer(c, converted(r.monitor_from_point(*x, *y), optional_monitor_json));
}

// An empty monitor list resolves as an empty JSON array.
void window_available_monitors(Runtime& r, const Invocation& c) {
    answer(c, converted(r.on_main([](Backend& b) { return b.monitors(); }),
                        [](const std::vector<Monitor>& monitors) {
                            Json list = Json::array();
                            for (const Monitor& m : monitors) {
                                list.push_back(monitor_json(m));
                            }
                            return list;
                        }));
}

void window_cursor_position(Runtime& r, const Invocation& c) {
    answer(c, converted(r.on_main([](Backend& b) { return b.cursor_position(); }), [](Point p) {
               return Json{{"x", p.x}, {"y", p.y}};
           }));
}

void window_get_all_windows(Runtime& r, const Invocation& c) {
    // Lists every label the runtime holds and needs no target window.
    c.resolve(r.window_labels());
}

void window_title(Runtime& r, const Invocation& c) {
    Result<std::string> label = target_window(r, c);
    if (!label) {
        return c.reject(label.error());
    }
    // Titles come from the configuration, and nothing changes them at run time.
    const WindowConfig* config = r.window_config(*label);
    // A window with no configuration resolves with an empty title rather than rejecting.
    c.resolve(config != nullptr ? config->title : std::string());
}

// --- window changes ---

void window_show(Runtime& r, const Invocation& c) {
    window_change(r, c, [](Backend& b, const std::string& l) { return b.show_window(l); });
}

void window_hide(Runtime& r, const Invocation& c) {
    window_change(r, c, [](Backend& b, const std::string& l) { return b.hide_window(l); });
}

void window_set_focus(Runtime& r, const Invocation& c) {
    window_change(r, c, [](Backend& b, const std::string& l) { return b.focus_window(l); });
}

void window_set_position(Runtime& r, const Invocation& c) {
    // Each coordinate must fit int32. A value outside that range rejects before the window is
    // looked up.
    Result<std::int64_t> x = c.required_integer("x", int32_min, int32_max);
    Result<std::int64_t> y = c.required_integer("y", int32_min, int32_max);
    if (!x || !y) {
        return c.reject(!x ? x.error() : y.error());
    }
    const PhysicalPosition position{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)};
    window_change(r, c, [position](Backend& b, const std::string& l) {
        return b.set_window_position(l, position);
    });
}

void window_set_size(Runtime& r, const Invocation& c) {
    // Width and height must be between 1 and the uint32 maximum, so a zero size rejects.
    Result<std::int64_t> width = c.required_integer("width", 1, uint32_max);
    Result<std::int64_t> height = c.required_integer("height", 1, uint32_max);
    if (!width || !height) {
        return c.reject(!width ? width.error() : height.error());
    }
    const PhysicalSize size{static_cast<std::uint32_t>(*width),
                            static_cast<std::uint32_t>(*height)};
    window_change(r, c,
                  [size](Backend& b, const std::string& l) { return b.set_window_size(l, size); });
}

void window_close(Runtime& r, const Invocation& c) {
    Result<std::string> label = target_window(r, c);
    if (!label) {
        return c.reject(label.error());
    }
    // Closing goes through the runtime's close_window rather than through change.
    answer(c, r.close_window(*label));
}

void window_set_ignore_cursor_events(Runtime& r, const Invocation& c) {
    window_flag(r, c, "ignore", [](Backend& b, const std::string& l, bool ignore) {
        return b.set_window_ignore_cursor_events(l, ignore);
    });
}

void window_set_focusable(Runtime& r, const Invocation& c) {
    window_flag(r, c, "focusable", [](Backend& b, const std::string& l, bool focusable) {
        return b.set_window_focusable(l, focusable);
    });
}

void window_set_shadow(Runtime& r, const Invocation& c) {
    window_flag(r, c, "enable", [](Backend& b, const std::string& l, bool enable) {
        return b.set_window_shadow(l, enable);
    });
}

// --- app ---

std::string version_text(const Version& v) {
    // For example, major 1, minor 2 and patch 3 give "1.2.3".
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

void app_name(Runtime& r, const Invocation& c) {
    c.resolve(r.context().identity.product_name);
}
void app_version(Runtime& r, const Invocation& c) {
    c.resolve(version_text(r.context().identity.version));
}
void app_identifier(Runtime& r, const Invocation& c) {
    c.resolve(r.context().identity.identifier);
}
void app_shell_version(Runtime&, const Invocation& c) {
    c.resolve(QUILLORY_SHELL_VERSION);
}
// The program is packaged only as a Debian package.
void app_package_type(Runtime&, const Invocation& c) {
    c.resolve("deb");
}
void app_supports_multiple_windows(Runtime&, const Invocation& c) {
    c.resolve(true);
}

void app_exit(Runtime& r, const Invocation& c) {
    // The exit code must fit int32 before it is narrowed to int.
    Result<std::int64_t> code = c.required_integer("code", int32_min, int32_max);
    if (!code) {
        return c.reject(code.error());
    }
    // The call resolves only after exit has been asked for.
    r.exit(static_cast<int>(*code));
    c.resolve(nullptr);
}

// --- services ---

void autostart_enable(Runtime& r, const Invocation& c) {
    answer(c, r.enable_autostart());
}
void autostart_disable(Runtime& r, const Invocation& c) {
    answer(c, r.disable_autostart());
}
void autostart_is_enabled(Runtime& r, const Invocation& c) {
    // The runtime's bool passes through as JSON true or false.
    answer(c, converted(r.autostart_enabled(), identity));
}

// The positioner knows one place: the bottom-right corner of the window's monitor, which is
// also where a move kept on the monitor ends.
void positioner_move_window(Runtime& r, const Invocation& c) {
    Result<std::string> position = c.required_string("position");
    if (!position) {
        return c.reject(position.error());
    }
    // Only the exact name BottomRight is accepted, and any other name rejects with that name in
    // the message.
    if (*position != "BottomRight") {
        return c.reject("position " + *position + " is not supported by this shell");
    }
    // Always moves the calling page's own window, since no label argument is read.
    answer(c, r.move_to_bottom_right(c.window_label()));
}

// The commands that this shell implements, each under its name in the catalogue.
const std::map<std::string_view, Command>& commands() {
    // Built once on first use and shared by both lookups below. The two positioner names map to
    // the same handler.
    static const std::map<std::string_view, Command> table{
        {catalogued("event.listen"), event_listen},
        {catalogued("event.unlisten"), event_unlisten},
        {catalogued("event.emit"), event_emit},
        {catalogued("event.emit_to"), event_emit_to},
        {catalogued("window.scale_factor"), window_scale_factor},
        {catalogued("window.outer_position"), window_outer_position},
        {catalogued("window.outer_size"), window_outer_size},
        {catalogued("window.inner_position"), window_inner_position},
        {catalogued("window.inner_size"), window_inner_size},
        {catalogued("window.is_visible"), window_is_visible},
        {catalogued("window.is_focused"), window_is_focused},
        {catalogued("window.current_monitor"), window_current_monitor},
        {catalogued("window.primary_monitor"), window_primary_monitor},
        {catalogued("window.monitor_from_point"), window_monitor_from_point},
        {catalogued("window.available_monitors"), window_available_monitors},
        {catalogued("window.cursor_position"), window_cursor_position},
        {catalogued("window.get_all_windows"), window_get_all_windows},
        {catalogued("window.title"), window_title},
        {catalogued("window.show"), window_show},
        {catalogued("window.hide"), window_hide},
        {catalogued("window.set_focus"), window_set_focus},
        {catalogued("window.set_position"), window_set_position},
        {catalogued("window.set_size"), window_set_size},
        {catalogued("window.close"), window_close},
        {catalogued("window.set_ignore_cursor_events"), window_set_ignore_cursor_events},
        {catalogued("window.set_focusable"), window_set_focusable},
        {catalogued("window.set_shadow"), window_set_shadow},
        {catalogued("app.name"), app_name},
        {catalogued("app.version"), app_version},
        {catalogued("app.identifier"), app_identifier},
        {catalogued("app.shell_version"), app_shell_version},
        {catalogued("app.package_type"), app_package_type},
        {catalogued("app.supports_multiple_windows"), app_supports_multiple_windows},
        {catalogued("app.exit"), app_exit},
        {catalogued("autostart.enable"), autostart_enable},
        {catalogued("autostart.disable"), autostart_disable},
        {catalogued("autostart.is_enabled"), autostart_is_enabled},
        {catalogued("positioner.move_window"), positioner_move_window},
        {catalogued("positioner.move_window_constrained"), positioner_move_window},
    };
    return table;
}

}  // namespace

bool is_supported_builtin(std::string_view name) {
    // Consults the same table that run_builtin dispatches through, so the two agree on which names
    // exist.
    return commands().contains(name);
}

void run_builtin(Runtime& runtime, const Invocation& call) {
    // An unknown name rejects with that name in the message. A known name's handler then settles
    // the call itself.
    const auto found = commands().find(call.command());
    if (found == commands().end()) {
        return call.reject("command " + call.command() + " is not supported by this shell");
    }
    found->second(runtime, call);
}

}  // namespace shell::core
