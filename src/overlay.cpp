#include "overlay.h"

#include <chrono>
#include <utility>

namespace {

// The page fades the hand out before the overlay goes.
constexpr std::chrono::milliseconds HIDE_DELAY{400};

// The overlay's native handle, asked for anew at every change; a query that waits for the main
// thread, so it is never made while the owner's lock is held.
[[nodiscard]] std::optional<shell::NativeWindowHandle> overlay_handle(const shell::App& app,
                                                                      const HostEnv& env) {
    std::optional<shell::Window> overlay = app.window("pointer");
    if (!overlay || !env.set_native_visible) {
        return std::nullopt;
    }
    shell::Result<shell::NativeWindowHandle> handle = overlay->native_handle();
    return handle ? std::optional(*handle) : std::nullopt;
}

}  // namespace

OverlayVisibility::OverlayVisibility(shell::App app, HostEnv env)
    : m_app(std::move(app)),
      m_env(std::move(env)),
      m_thread([this](std::stop_token stop) { keep_deadlines(std::move(stop)); }) {}

void OverlayVisibility::set_pointer_visible(bool visible) {
    std::uint64_t change = 0;
    {
        // Before the handle is asked for: a delayed hide must not run out meanwhile.
        const std::lock_guard lock(m_mutex);
        m_hide_at.reset();
        change = ++m_changes;
    }
    const std::optional<shell::NativeWindowHandle> handle = overlay_handle(m_app, m_env);
    const std::lock_guard lock(m_mutex);
    // The overlay is shown and hidden outside the shell, so that showing it never activates it.
    // A change begun meanwhile is newer than this one and stands.
    if (handle && change == m_changes) {
        m_env.set_native_visible(*handle, visible);
    }
}

void OverlayVisibility::cancel_hide() {
    const std::lock_guard lock(m_mutex);
    m_hide_at.reset();
}

void OverlayVisibility::hide_pointer_later() {
    const std::lock_guard lock(m_mutex);
    if (!m_hide_at) {
        m_hide_at = m_env.clock->now() + HIDE_DELAY;
        ++m_hide_id;
        m_deadline_set.notify_one();
    }
}

void OverlayVisibility::keep_deadlines(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_deadline_set.wait(lock, stop, [&] { return m_hide_at.has_value(); })) {
            return;
        }
        const Clock::TimePoint due = *m_hide_at;
        const std::uint64_t id = m_hide_id;
        lock.unlock();
        // A cancel does not cut the wait short; the deadline is looked at again when it is up.
        const Clock::TimePoint now = m_env.clock->now();
        if (now < due &&
            !m_env.clock->wait_for(std::chrono::ceil<std::chrono::milliseconds>(due - now), stop)) {
            return;
        }
        lock.lock();
        if (!m_hide_at || m_hide_id != id) {
            continue;  // cancelled, and maybe asked for again since
        }
        m_hide_at.reset();
        const std::uint64_t change = ++m_changes;
        lock.unlock();
        const std::optional<shell::NativeWindowHandle> handle = overlay_handle(m_app, m_env);
        lock.lock();
        // A change asked for meanwhile is newer than this hide and stands.
        if (handle && change == m_changes) {
            m_env.set_native_visible(*handle, false);
        }
    }
}
