#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <shell/app.h>

#include "counting_backend.h"

// An application of the program's own configuration (without its pages) on a CountingBackend,
// with `Quillod` registered as host_main does and the pages of both windows listening to
// `status` and `pointer`. Its event loop runs on a thread of its own until the value goes.
class SoakApp {
  public:
    // `on_delivery` sees each payload that reaches a page, on the main thread.
    explicit SoakApp(std::function<void(const shell::Json&)> on_delivery = {});
    ~SoakApp();
    SoakApp(const SoakApp&) = delete;
    SoakApp& operator=(const SoakApp&) = delete;

    [[nodiscard]] const shell::App& app() const { return *m_app; }
    [[nodiscard]] CountingBackend& backend() const { return *m_backend; }

  private:
    CountingBackend* m_backend = nullptr;  // owned by the application
    std::optional<shell::App> m_app;
    std::thread m_loop;
};
