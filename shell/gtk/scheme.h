#pragma once

#include <webkit2/webkit2.h>

#include "shell/backend.h"

namespace shell::gtk {

// Serves the embedded page table under the page scheme of the default web context, with the
// completed content-security policy on pages. Once per process; `events` outlives the context.
void register_page_scheme(BackendEvents& events);

}  // namespace shell::gtk
