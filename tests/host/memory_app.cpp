/*
 * Builds an application on the in-memory backend from the options' hooks, runs its event loop on a
 * thread of its own, and returns the loop's exit code through a promise and future. The
 * constructor returns once the backend reports ready. exit and the destructor end the loop and
 * join the thread, except after a restart request, when the destructor detaches it.
 */
#include "memory_app.h"

#include <memory>
#include <utility>

#include <app_context.h>
#include <gtest/gtest.h>

#include "state.h"

shell::Context memory_app_context() {
    return build_app_context({});
}

MemoryApp::MemoryApp(MemoryAppOptions options) {
    auto backend = std::make_unique<shell::memory::MemoryBackend>();
    // The raw pointer is taken before ownership moves into the builder, and it stays valid as long
    // as the application lives.
    m_backend = backend.get();
    if (options.prepare_backend) {
        options.prepare_backend(*m_backend);
    }
    shell::Builder builder(std::move(backend));
    builder.register_positioner();
    builder.register_autostart({});
    if (options.register_quillod) {
        // A caller-supplied Quillod takes the place of a fresh one.
        builder.manage(options.quillod ? options.quillod : std::make_shared<Quillod>());
    }
    if (options.dispatcher) {
        builder.on_command(std::move(options.dispatcher));
    }
    if (options.setup) {
        builder.setup(std::move(options.setup));
    }
    shell::Context context = memory_app_context();
    if (options.adjust_context) {
        options.adjust_context(context);
    }
    shell::Result<shell::Application> built = builder.build(std::move(context));
    if (!built) {
        ADD_FAILURE() << "the test application could not be built: " << built.error();
        // No thread is started, so the destructor returns at once because m_loop is not joinable.
        m_backend = nullptr;
        return;
    }
    m_app = built->handle();

    std::promise<int> exit_code;
    m_exit_code = exit_code.get_future();
    // The application moves into the thread and lives until run returns, and the promise carries
    // run's result to exit.
    m_loop =
        std::thread([application = std::move(*built), handler = std::move(options.on_run_event),
                     exit_code = std::move(exit_code)]() mutable {
            exit_code.set_value(application.run(std::move(handler)));
        });
    if (!m_backend->wait_until_ready()) {
        ADD_FAILURE() << "the test application did not get ready";
    }
}

MemoryApp::~MemoryApp() {
    if (!m_loop.joinable()) {
        return;
    }
    if (m_backend->restart_requested()) {
        // A restart never returns to the loop thread: it stays parked until the test ends.
        m_loop.detach();
        return;
    }
    (void)exit();
}

int MemoryApp::exit(int code) {
    if (!m_loop.joinable()) {
        ADD_FAILURE() << "the test application is not running";
        return -1;
    }
    // Exit is asked for only if the loop has not already quit, for example because the test ended
    // it itself.
    if (!m_backend->loop_quit()) {
        m_app->exit(code);
    }
    // get blocks until run has returned on the loop thread.
    const int ran_with = m_exit_code.get();
    m_loop.join();
    return ran_with;
}
