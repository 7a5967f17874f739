#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "glib_ptr.h"
#include "shell/types.h"

namespace shell::gtk {

// A pixbuf holding a copy of the RGBA pixels; an error when the pixels do not fill the size.
[[nodiscard]] Result<GObjectPtr<GdkPixbuf>> pixbuf_from(const Image& image);

}  // namespace shell::gtk
