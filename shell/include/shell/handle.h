#pragma once

#include <memory>

namespace shell {

class Runtime;  // the backend-neutral engine behind every handle (shell/core)

}  // namespace shell
