#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include <os/process.h>
#include <shell/menu.h>

#include "clock.h"

// The daemon's slot and the end of supervision; registered by host_main.
struct Quillod {
    std::mutex child_mutex;
    std::optional<os::Child> child;  // guarded by child_mutex
    std::atomic<bool> shutting_down{false};
};

// Host state made at setup.
struct Ui {
    Ui(shell::MenuItem status, shell::MenuItem stop)
        : status_item(std::move(status)), stop_item(std::move(stop)) {}

    shell::MenuItem status_item;
    shell::MenuItem stop_item;

    std::mutex last_status_key_mutex;
    std::string last_status_key;  // guarded by last_status_key_mutex

    std::mutex panel_hidden_at_mutex;
    std::optional<Clock::TimePoint> panel_hidden_at;  // guarded by panel_hidden_at_mutex
};
