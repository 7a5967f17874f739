/*
 * Answers the per-event queries of CountingBackend with constants: each query only bumps the
 * shared query count, and each delivery bumps the delivery count and hands the payload to the
 * observer before reporting success.
 */
#include "counting_backend.h"

CountingBackend::CountingBackend() = default;

shell::Result<shell::PhysicalPosition> CountingBackend::window_outer_position(const std::string&) {
    ++m_counts->queries;
    return shell::PhysicalPosition{-1920, 0};
}

shell::Result<double> CountingBackend::window_scale_factor(const std::string&) {
    ++m_counts->queries;
    return 1.5;
}

shell::Result<shell::NativeWindowHandle> CountingBackend::window_native_handle(const std::string&) {
    ++m_counts->queries;
    return shell::NativeWindowHandle{0x51};
}

shell::Result<shell::Point> CountingBackend::cursor_position() {
    ++m_counts->queries;
    return shell::Point{100, 200};
}

shell::Status CountingBackend::deliver_event(const std::string&, const std::string&,
                                             const shell::Json& payload) {
    ++m_counts->deliveries;
    // Without an observer the delivery is only counted.
    if (m_on_delivery) {
        m_on_delivery(payload);
    }
    return {};
}
