// Restarts itself once on the GTK backend, from a worker as the daemon supervisor would. Each
// start adds a line to the file named by QUILLORY_RESTART_LOG; the first start asks for the
// restart, the second exits with 0 and adds a last line once its loop has ended. The second
// start is a process of its own, which the first does not wait for.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "gtk/gtk_backend.h"
#include "shell/app.h"

int main() {
    const char* log = std::getenv("QUILLORY_RESTART_LOG");
    if (log == nullptr) {
        std::cerr << "restart_probe: QUILLORY_RESTART_LOG is not set\n";
        return 2;
    }
    int starts = 1;
    std::ifstream earlier(log);
    for (std::string line; std::getline(earlier, line);) {
        ++starts;
    }
    std::ofstream(log, std::ios::app) << "start " << starts << "\n";

    shell::Context context;
    context.identity.product_name = "restart_probe";
    shell::Builder builder(shell::gtk::make_backend());
    builder.setup([starts](const shell::App& app) -> shell::Status {
        if (starts == 1) {
            app.spawn_task([app] { app.request_restart(); });
        } else {
            app.exit(0);
        }
        return {};
    });
    auto application = builder.build(std::move(context));
    if (!application) {
        std::cerr << "restart_probe: " << application.error() << "\n";
        return 1;
    }
    const int code = application->run([](const shell::App&, const shell::RunEvent&) {});
    if (starts > 1) {
        std::ofstream(log, std::ios::app) << "end " << starts << " with " << code << "\n";
    }
    return code;
}
