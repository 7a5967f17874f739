/*
 * Builds a shell application on a CountingBackend and runs it on a thread of its own. The
 * constructor keeps a raw pointer to the backend before the builder takes ownership, waits until
 * the inner backend is ready, then subscribes both windows to both events. The destructor asks the
 * application to exit and joins that thread.
 */
#include "soak_app.h"

#include <gtest/gtest.h>

#include "memory_app.h"
#include "state.h"

SoakApp::SoakApp(std::function<void(const shell::Json&)> on_delivery) {
    auto backend = std::make_unique<CountingBackend>();
    backend->on_delivery(std::move(on_delivery));
    m_backend = backend.get();
    shell::Builder builder(std::move(backend));
    builder.register_positioner();
    builder.manage(std::make_shared<Quillod>());
    shell::Result<shell::Application> built = builder.build(memory_app_context());
    if (!built) {
        ADD_FAILURE() << "the application could not be built: " << built.error();
        return;
    }
    m_app = built->handle();
    m_loop =
        std::thread([application = std::move(*built)]() mutable { (void)application.run({}); });
    if (!m_backend->inner().wait_until_ready()) {
        ADD_FAILURE() << "the application did not get ready";
        return;
    }
    for (const char* window : {"panel", "pointer"}) {
        for (const char* event : {"status", "pointer"}) {
            EXPECT_TRUE(m_backend->inner().subscribe(window, event).has_value())
                << window << " " << event;
        }
    }
}

SoakApp::~SoakApp() {
    // Only a successful build starts the thread, so m_app is set whenever exit is called here.
    if (m_loop.joinable()) {
        m_app->exit(0);
        m_loop.join();
    }
}
