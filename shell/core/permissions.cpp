#include "permissions.h"

#include <algorithm>
#include <string>

#include "command_catalogue.h"

namespace shell::core {

namespace {

bool record_matches(const GrantRecord& record, const PageCall& call) {
    // A record for remote pages would need an address pattern, which the set cannot express,
    // so only local records ever match, and only embedded pages.
    if (!record.local || !call.embedded) {
        return false;
    }
    return std::ranges::find(record.windows, call.window_label) != record.windows.end() ||
           std::ranges::find(record.webviews, call.window_label) != record.webviews.end();
}

}  // namespace

bool is_builtin_command(std::string_view name) {
    return in_builtin_area(name);
}

Status check_page_call(const PermissionSet& permissions, const PageCall& call) {
    const bool builtin = is_builtin_command(call.command);
    if (!builtin && call.embedded && !permissions.check_host_commands) {
        return {};
    }
    const auto grant = permissions.granted.find(call.command);
    if (grant != permissions.granted.end() && record_matches(grant->second, call)) {
        return {};
    }
    std::string text = "command ";
    text.append(call.command);
    if (call.embedded) {
        text.append(" not allowed on window `").append(call.window_label).append("`");
    } else {
        text.append(" not allowed: the page is not one of the application's own");
    }
    return std::unexpected(std::move(text));
}

}  // namespace shell::core
