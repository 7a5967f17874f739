/*
 * Turns the shell's RGBA Image into a GdkPixbuf after checking that the size and byte count agree
 * and fit GdkPixbuf's int arguments.
 */
#include "image.h"

#include <cstdint>
#include <limits>
#include <string>

namespace shell::gtk {

Result<GObjectPtr<GdkPixbuf>> pixbuf_from(const Image& image) {
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    // Computed in 64 bits so that width times 4 cannot wrap. For example, width 3 and height 2
    // give stride 12 and need exactly 24 bytes.
    const std::uint64_t stride = std::uint64_t{image.width} * 4;
    if (image.width == 0 || image.height == 0 || stride > limit || image.height > limit ||
        stride * image.height != image.rgba.size()) {
        return std::unexpected("the RGBA pixels (" + std::to_string(image.rgba.size()) +
                               " bytes) do not fill an image of " + std::to_string(image.width) +
                               " x " + std::to_string(image.height));
    }
    // The pixbuf keeps its own reference to these bytes, so releasing ours on return leaves it
    // valid.
    GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(stride)));
}

}  // namespace shell::gtk
