#include "host_env.h"

#include <os/native_window.h>
#include <os/paths.h>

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
    env.set_native_visible = [](shell::NativeWindowHandle window, bool visible) {
        (void)(visible ? os::show_native_window(window, os::Blending::required)
                       : os::hide_native_window(window));
    };
    return env;
}
