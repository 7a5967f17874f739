#pragma once

#include <shell/context.h>

// The program's compiled-in configuration: identity, window table, content-security policy,
// page table, default window icon and page permission set; the shell brings its own page
// scripts. Compiled-in data that doesn't parse (the version text, a window label of the grant)
// is a fatal stop.
[[nodiscard]] shell::Context build_app_context(shell::PageTable pages);

// The page files of ui/, each one Brotli stream, with the digests of the two page scripts;
// generated from ui/ when the program is built.
[[nodiscard]] shell::PageTable embedded_page_table();
