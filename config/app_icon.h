#pragma once

#include <shell/types.h>

// The 32 x 32 application icon (icons/32x32.png) as RGBA pixels, decoded when the program is
// built.
[[nodiscard]] shell::ImageView embedded_app_icon();
