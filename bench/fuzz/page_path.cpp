// The path part of a page address, as the webview asks for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <app_context.h>
#include "core/pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const shell::Context& context =
        *new shell::Context(build_app_context(embedded_page_table()));
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const shell::Result<shell::core::ServedPage> page = shell::core::serve_page(context, path);
    // Every path falls back to the index page, so every one is answered.
    if (!page || page->body.empty() || page->content_type.empty()) {
        std::cerr << "no page for a path: " << (page ? "empty page" : page.error()) << "\n";
        std::abort();
    }
    return 0;
}
