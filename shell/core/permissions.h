#pragma once

#include <string_view>

#include "shell/context.h"
#include "shell/types.h"

namespace shell::core {

// Whether `name` lies in an area of the shell's own page commands ("area.command").
[[nodiscard]] bool is_builtin_command(std::string_view name);

struct PageCall {
    std::string_view command;
    std::string_view window_label;
    bool embedded = false;  // the page was served from the page table
};

// Whether the permission set lets this call run; a refusal is the text the page's promise
// rejects with, naming the command. Host commands from embedded pages go unchecked unless the
// set asks for it; from any other page everything is checked, and the set grants host commands
// nothing.
[[nodiscard]] Status check_page_call(const PermissionSet& permissions, const PageCall& call);

}  // namespace shell::core
