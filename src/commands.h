#pragma once

#include <shell/app.h>

// The host commands that the pages invoke; gives whether the name was one of them.
[[nodiscard]] bool dispatch_command(const shell::App& app, shell::Invocation& invocation);
