/*
 * Routes the commands that the pages invoke to their handlers. dispatch_command hands the four
 * daemon-bound commands to a task from app.spawn_task, moving the invocation into it, and runs
 * login_item and quit on the calling thread. Handlers that take arguments reject on the first one
 * that is missing or malformed. answer turns a daemon result into a resolve with its JSON or a
 * reject with its error text. refuse_call limits quillod_call to the ALLOWED_CALLS rows.
 */
#include "commands.h"

#include <algorithm>
#include <utility>

#include "daemon_client.h"
#include "status.h"

namespace {

using DaemonAnswer = std::expected<nlohmann::json, std::string>;

void answer(const shell::Invocation& invocation, DaemonAnswer result) {
    if (result) {
        invocation.resolve(std::move(*result));
    } else {
        invocation.reject(std::move(result.error()));
    }
}

void command_status(const shell::App&, const shell::Invocation& invocation) {
    // No rendering: the poller keeps tray and pages current.
    answer(invocation, call_daemon("GET", "/status", nullptr));
}

void command_pair(const shell::App& app, const shell::Invocation& invocation) {
    shell::Result<std::string> code = invocation.required_string("code");
    if (!code) {
        return invocation.reject(std::move(code.error()));
    }
    shell::Result<std::string> server = invocation.required_string("server");
    if (!server) {
        return invocation.reject(std::move(server.error()));
    }
    const nlohmann::json request{{"code", std::move(*code)}, {"server", std::move(*server)}};
    DaemonAnswer result = call_daemon("POST", "/pair", &request);
    if (result) {
        apply_status(app, *result);
    }
    answer(invocation, std::move(result));
}

void command_quillod_call(const shell::App& app, const shell::Invocation& invocation) {
    shell::Result<std::string> method = invocation.required_string("method");
    if (!method) {
        return invocation.reject(std::move(method.error()));
    }
    shell::Result<std::string> path = invocation.required_string("path");
    if (!path) {
        return invocation.reject(std::move(path.error()));
    }
    shell::Result<std::optional<nlohmann::json>> body = invocation.optional_value("body");
    if (!body) {
        return invocation.reject(std::move(body.error()));
    }
    // The refusal is checked only after every argument has been read, so a missing or malformed
    // argument is reported before a refused route.
    if (std::optional<std::string> refusal = refuse_call(*method, *path)) {
        return invocation.reject(std::move(*refusal));
    }
    // An absent body is passed as nullptr, which call_daemon sends as an empty body with
    // Content-Length 0.
    DaemonAnswer result = call_daemon(*method, *path, body->has_value() ? &**body : nullptr);
    // Only answers shaped like a status update the tray and pages: an object without "state", such
    // as a history list, is just passed back.
    if (result && result->is_object() && result->contains("state")) {
        apply_status(app, *result);
    }
    answer(invocation, std::move(result));
}

void command_stop_all(const shell::App& app, const shell::Invocation& invocation) {
    answer(invocation, stop_all_agents(app));
}

void command_login_item(const shell::App& app, const shell::Invocation& invocation) {
    shell::Result<std::optional<bool>> enabled = invocation.optional_bool("enabled");
    if (!enabled) {
        return invocation.reject(std::move(enabled.error()));
    }
    const shell::Autostart autostart = app.autostart();
    if (enabled->has_value()) {
        // true enables and false disables; with no `enabled` argument nothing changes and the call
        // only reports the current state.
        if (shell::Status switched = **enabled ? autostart.enable() : autostart.disable();
            !switched) {
            return invocation.reject(std::move(switched.error()));
        }
    }
    // The entry's own state, which is what the panel shows, not the one asked for.
    shell::Result<bool> is_on = autostart.is_enabled();
    if (!is_on) {
        return invocation.reject(std::move(is_on.error()));
    }
    invocation.resolve(*is_on);
}

using AsyncCommand = void (*)(const shell::App&, const shell::Invocation&);

// login_item and quit give nullptr here, so dispatch_command runs them on the caller's thread.
[[nodiscard]] AsyncCommand async_command(std::string_view name) {
    if (name == "status") {
        return command_status;
    }
    if (name == "pair") {
        return command_pair;
    }
    if (name == "quillod_call") {
        return command_quillod_call;
    }
    if (name == "stop_all") {
        return command_stop_all;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> refuse_call(std::string_view method, std::string_view path) {
    // "/history?limit=5" gives "/history"; without a '?', find gives npos and substr keeps the
    // whole path.
    const std::string_view route = path.substr(0, path.find('?'));
    const bool listed = std::ranges::any_of(ALLOWED_CALLS, [&](const AllowedCall& call) {
        return call.method == method && call.path == route;
    });
    // "/history x" or a path holding "\r\n" is refused even though its route is listed.
    const bool breaks_request_line = std::ranges::any_of(
        path, [](char c) { return c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (listed && !breaks_request_line) {
        return std::nullopt;
    }
    // The text names the route without its query, as in "not allowed: GET /secret".
    return "not allowed: " + std::string(method) + " " + std::string(route);
}

bool dispatch_command(const shell::App& app, shell::Invocation& invocation) {
    const std::string& name = invocation.command();
    // Each of these blocks its worker for one daemon request.
    if (AsyncCommand command = async_command(name)) {
        // The invocation is moved into the task, so after true the caller's invocation must not be
        // used again; the app is copied.
        app.spawn_task([app, command, call = std::move(invocation)] { command(app, call); });
        return true;
    }
    if (name == "login_item") {
        command_login_item(app, invocation);
        return true;
    }
    if (name == "quit") {
        // Queued: the exit follows once the dispatcher has returned.
        app.exit(0);
        invocation.resolve(nullptr);
        return true;
    }
    return false;
}
