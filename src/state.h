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

// What the tray and menu show of one status report.
struct StatusSummary {
    std::string state;  // the report's own state string, or "starting"
    std::string text;
    bool busy = false;   // the report lists activity, whatever its state
    bool alert = false;  // an agent sees or controls the screen
    std::string key;     // state, text and busy joined by "|"
};

// Host state made at setup.
struct Ui {
    Ui(shell::MenuItem status, shell::MenuItem stop)
        : status_item(std::move(status)), stop_item(std::move(stop)) {}

    shell::MenuItem status_item;
    shell::MenuItem stop_item;

    std::mutex last_status_key_mutex;
    std::string last_status_key;  // guarded by last_status_key_mutex
    StatusSummary last_status;    // what that key stands for; guarded by last_status_key_mutex

    std::mutex panel_hidden_at_mutex;
    std::optional<Clock::TimePoint> panel_hidden_at;  // guarded by panel_hidden_at_mutex
};
