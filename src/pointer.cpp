#include "pointer.h"

#include <thread>

void layout_pointer_window(const shell::App&) {}

[[noreturn]] void run_pointer_stream(const shell::App&, const HostEnv&) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void hide_pointer_later(const shell::App&, const HostEnv&) {}
void set_pointer_visible(const shell::App&, bool, const HostEnv&) {}
shell::Point to_pointer_coords(const shell::Window&, double x, double y) {
    return {x, y};
}
shell::Status emit_pointer_event(const shell::App&, const nlohmann::json&) {
    return {};
}
