#include "host_env.h"

#include <os/native_window.h>
#include <os/paths.h>

#include <memory>

std::filesystem::path daemon_beside_executable() {
    std::expected<std::filesystem::path, std::string> program = os::executable_path();
    if (!program) {
        return {};
    }
    return program->replace_filename("quillod");
}

HostEnv default_host_env() {
    HostEnv env;
    // The overlay's show and hide have no one to report a failure to. The overlay is
    // see-through: where no compositing manager blends it, it stays hidden rather than cover the
    // screen in black.
    // One X connection for the program's life, shared by every copy of the environment.
    env.set_native_visible = [windows = std::make_shared<os::NativeWindows>()](
                                 shell::NativeWindowHandle window, bool visible) {
        (void)(visible ? windows->show(window, os::Blending::required) : windows->hide(window));
    };
    return env;
}
