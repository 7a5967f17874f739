/*
 * CountingBackend owns a MemoryBackend by value and sits in its place behind the shell::Backend
 * interface. The five per-event methods are defined out of line and touch only the shared counters
 * and the optional observer. Every other override passes its arguments straight to the inner
 * backend and returns its result unchanged. Tests reach the inner backend through inner() for
 * steps the interface lacks, and read the counters through counts().
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <shell/backend.h>
#include "memory/memory_backend.h"

// The in-memory backend for long runs. The in-memory backend keeps a record of every call and
// every delivered event, which is what short tests look at and what would grow without end over
// a million events. This one hands everything to an in-memory backend except what the pointer
// relay asks for per event (the overlay's position, scale factor and native handle, the cursor,
// the delivery of an event), which it answers itself from fixed values and only counts.
class CountingBackend final : public shell::Backend {
  public:
    // Atomic, so a test thread can read the counters while the thread that runs the loop adds to
    // them.
    struct Counts {
        std::atomic<std::uint64_t> queries{0};
        std::atomic<std::uint64_t> deliveries{0};
    };

    // Defaulted: each backend gets fresh counters from m_counts's initializer, so two backends
    // never share counts.
    CountingBackend();

    // Gives the wrapped backend itself, for test steps that shell::Backend does not offer, such as
    // waiting until ready, subscribing a page to an event or flushing.
    [[nodiscard]] shell::memory::MemoryBackend& inner() { return m_inner; }
    // Runs on the main thread with each delivered payload; set it before the loop runs.
    void on_delivery(std::function<void(const shell::Json&)> observer) {
        // Replaces any earlier observer; an empty function turns it off, since deliver_event
        // checks it before calling.
        m_on_delivery = std::move(observer);
    }
    // A copy of this pointer keeps the counters alive and readable after the backend itself is
    // gone, for instance once a builder has taken ownership of it.
    [[nodiscard]] const std::shared_ptr<Counts>& counts() const { return m_counts; }

    // Answered here, counted, kept nowhere.
    [[nodiscard]] shell::Result<shell::PhysicalPosition> window_outer_position(
        const std::string& label) override;
    [[nodiscard]] shell::Result<double> window_scale_factor(const std::string& label) override;
    [[nodiscard]] shell::Result<shell::NativeWindowHandle> window_native_handle(
        const std::string& label) override;
    [[nodiscard]] shell::Result<shell::Point> cursor_position() override;
    [[nodiscard]] shell::Status deliver_event(const std::string& label, const std::string& event,
                                              const shell::Json& payload) override;

    // Everything else is the in-memory backend's.
    [[nodiscard]] bool is_main_thread() const override { return m_inner.is_main_thread(); }
    void post(std::function<void()> task) override { m_inner.post(std::move(task)); }
    // The events sink goes to the inner backend unchanged; this wrapper adds nothing on the way.
    [[nodiscard]] shell::Status init(shell::BackendEvents& events) override {
        return m_inner.init(events);
    }
    void run(std::function<void()> on_ready) override { m_inner.run(std::move(on_ready)); }
    void quit_loop() override { m_inner.quit_loop(); }
    [[nodiscard]] shell::Status start_new_instance(const std::vector<int>& fds) override {
        return m_inner.start_new_instance(fds);
    }
    // Declared noreturn, so it relies on the inner backend's end_process never returning either.
    [[noreturn]] void end_process(int code) override { m_inner.end_process(code); }
    [[nodiscard]] shell::Status create_window(const shell::WindowConfig& config) override {
        return m_inner.create_window(config);
    }
    [[nodiscard]] shell::Status show_window(const std::string& label) override {
        return m_inner.show_window(label);
    }
    [[nodiscard]] shell::Status hide_window(const std::string& label) override {
        return m_inner.hide_window(label);
    }
    [[nodiscard]] shell::Status focus_window(const std::string& label) override {
        return m_inner.focus_window(label);
    }
    [[nodiscard]] shell::Status set_window_position(const std::string& label,
                                                    shell::PhysicalPosition position) override {
        return m_inner.set_window_position(label, position);
    }
    [[nodiscard]] shell::Status set_window_size(const std::string& label,
                                                shell::PhysicalSize size) override {
        return m_inner.set_window_size(label, size);
    }
    [[nodiscard]] shell::Status set_window_shadow(const std::string& label, bool enabled) override {
        return m_inner.set_window_shadow(label, enabled);
    }
    [[nodiscard]] shell::Status set_window_ignore_cursor_events(const std::string& label,
                                                                bool ignore) override {
        return m_inner.set_window_ignore_cursor_events(label, ignore);
    }
    [[nodiscard]] shell::Status set_window_focusable(const std::string& label,
                                                     bool focusable) override {
        return m_inner.set_window_focusable(label, focusable);
    }
    // These queries reach the inner backend and land in its record; any of them that came once per
    // event would make that record grow over a long run, which only the five answered here avoid.
    [[nodiscard]] shell::Result<bool> window_visible(const std::string& label) override {
        return m_inner.window_visible(label);
    }
    [[nodiscard]] shell::Result<shell::PhysicalSize> window_outer_size(
        const std::string& label) override {
        return m_inner.window_outer_size(label);
    }
    [[nodiscard]] shell::Result<std::optional<shell::Monitor>> window_monitor(
        const std::string& label) override {
        return m_inner.window_monitor(label);
    }
    [[nodiscard]] shell::Result<std::vector<shell::Monitor>> monitors() override {
        return m_inner.monitors();
    }
    [[nodiscard]] shell::Result<std::optional<shell::Monitor>> primary_monitor() override {
        return m_inner.primary_monitor();
    }
    [[nodiscard]] shell::Status create_menu_item(std::uint64_t handle,
                                                 const shell::MenuItemOptions& options) override {
        return m_inner.create_menu_item(handle, options);
    }
    [[nodiscard]] shell::Status create_separator(std::uint64_t handle) override {
        return m_inner.create_separator(handle);
    }
    [[nodiscard]] shell::Status create_menu(
        std::uint64_t handle, const std::vector<shell::MenuEntryDescription>& entries) override {
        return m_inner.create_menu(handle, entries);
    }
    [[nodiscard]] shell::Status set_menu_item_text(std::uint64_t handle,
                                                   const std::string& text) override {
        return m_inner.set_menu_item_text(handle, text);
    }
    [[nodiscard]] shell::Status set_menu_item_enabled(std::uint64_t handle, bool enabled) override {
        return m_inner.set_menu_item_enabled(handle, enabled);
    }
    [[nodiscard]] shell::Status create_tray(const shell::TrayDescription& desc) override {
        return m_inner.create_tray(desc);
    }
    [[nodiscard]] shell::Status set_tray_icon(const std::string& id,
                                              const shell::Image& icon) override {
        return m_inner.set_tray_icon(id, icon);
    }
    [[nodiscard]] shell::Status set_tray_tooltip(const std::string& id,
                                                 const std::string& tooltip) override {
        return m_inner.set_tray_tooltip(id, tooltip);
    }
    [[nodiscard]] shell::Result<std::optional<shell::Rect>> tray_rect(
        const std::string& id) override {
        return m_inner.tray_rect(id);
    }

  private:
    // Built along with the wrapper and held by value; every forwarded call goes to this one
    // instance.
    shell::memory::MemoryBackend m_inner;
    // Made with the backend and never reassigned, so the pointer counts() hands out stays valid
    // for the backend's life.
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
    // Empty by default, in which case deliveries are only counted.
    std::function<void(const shell::Json&)> m_on_delivery;
};
