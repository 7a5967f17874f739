#include "status.h"

#include <chrono>
#include <mutex>

#include "daemon_client.h"
#include "panel.h"
#include "state.h"
#include "tray_icons.h"

namespace {

constexpr std::chrono::seconds POLL_INTERVAL{1};

[[nodiscard]] std::string status_text(std::string_view state, std::size_t count) {
    if (state == "idle") {
        return "Connected · nothing running";
    }
    if (state == "paused") {
        return "Agents are paused";
    }
    if (state == "offline") {
        return "Offline: reconnecting…";
    }
    if (state == "sharing") {
        return "Your screen is shared";
    }
    if (state == "working") {
        return count == 1 ? "An agent is working here"
                          : std::to_string(count) + " things running for agents";
    }
    if (state == "unpaired") {
        return "Not paired yet";
    }
    if (state == "controlling") {
        return "An agent is controlling this PC";
    }
    return "Starting…";
}

[[nodiscard]] nlohmann::json fallback_report() {
    return {{"state", "starting"}, {"activity", nlohmann::json::array()}};
}

void render_summary(const shell::App& app, const Ui& ui, const StatusSummary& summary) {
    (void)ui.status_item.set_text(summary.text);
    (void)ui.stop_item.set_enabled(summary.busy);
    std::optional<shell::TrayIcon> tray = find_main_tray(app);
    if (!tray) {
        return;
    }
    (void)tray->set_icon(summary.alert ? TRAY_ICON_ALERT : TRAY_ICON_NORMAL);
    (void)tray->set_tooltip("quillory · " + summary.text);
}

}  // namespace

StatusSummary summarize_status(const nlohmann::json& report) {
    StatusSummary summary;
    summary.state = "starting";
    std::size_t count = 0;
    if (report.is_object()) {
        if (auto state = report.find("state"); state != report.end() && state->is_string()) {
            summary.state = state->get<std::string>();
        }
        if (auto activity = report.find("activity");
            activity != report.end() && activity->is_array()) {
            count = activity->size();
        }
    }
    summary.busy = count > 0;
    summary.text = status_text(summary.state, count);
    summary.key = summary.state + "|" + summary.text + "|" + (summary.busy ? "true" : "false");
    summary.alert = summary.state == "controlling" || summary.state == "sharing";
    return summary;
}

void poll_status(const shell::App& app, const Clock& clock, std::stop_token stop) {
    do {
        std::expected<nlohmann::json, std::string> report =
            call_daemon("GET", "/status", nullptr, {.stop = stop});
        apply_status(app, report ? *report : fallback_report());
    } while (clock.wait_for(POLL_INTERVAL, stop));
}

void apply_status(const shell::App& app, const nlohmann::json& report) {
    // The pages get every report; the tray only changes, since each update off the main thread
    // waits for it.
    (void)app.emit("status", report);

    StatusSummary summary = summarize_status(report);
    Ui* ui = app.try_state<Ui>();
    if (ui == nullptr) {
        return;
    }
    {
        std::lock_guard lock(ui->last_status_key_mutex);
        if (ui->last_status_key == summary.key) {
            return;
        }
        ui->last_status_key = summary.key;
        ui->last_status = summary;
    }

    // The key is stored already, so a failed update waits for the next change of status.
    // Renderings on two threads may land in either order, and no lock can be held while the
    // main thread carries them out: one that finds a newer key after its updates renders that
    // one again, so that the last to land shows the newest status.
    for (;;) {
        render_summary(app, *ui, summary);
        std::lock_guard lock(ui->last_status_key_mutex);
        if (ui->last_status_key == summary.key) {
            return;
        }
        summary = ui->last_status;
    }
}

std::expected<nlohmann::json, std::string> stop_all_agents(const shell::App& app) {
    std::expected<nlohmann::json, std::string> answer = call_daemon("POST", "/stop-all", nullptr);
    if (answer) {
        apply_status(app, *answer);
    }
    return answer;
}

std::optional<shell::TrayIcon> find_main_tray(const shell::App& app) {
    return app.tray_by_id("main");
}

void handle_menu_click(const shell::App& app, std::string_view item_id, const HostEnv& env) {
    if (item_id == "stop") {
        // A task, as the page's stop_all: the request may take as long as the daemon stalls,
        // and the main thread must go on meanwhile. A failure shows at the next poll.
        app.spawn_task([app] { (void)stop_all_agents(app); });
    } else if (item_id == "open") {
        toggle_panel(app, *env.clock);
    } else if (item_id == "quit") {
        app.exit(0);
    }
}

void handle_tray_event(const shell::App& app, const shell::TrayEvent& event, const HostEnv& env) {
    if (event.kind == shell::TrayEventKind::click && event.button == shell::MouseButton::left &&
        event.state == shell::ButtonState::released) {
        toggle_panel(app, *env.clock);
    }
}
