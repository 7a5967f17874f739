/*
 * Checks the pixel data of the two tray icons: their sizes, opaque or transparent corners, a
 * blended corner edge, and how many pixels have the hand's exact colour.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "tray_icons.h"

namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Images are row-major RGBA, four bytes a pixel, so (x, y) starts at (y * width + x) * 4; x=1, y=2
// in a 32-wide image gives byte 260. y is widened to size_t before multiplying. There is no bounds
// check.
[[nodiscard]] Rgba pixel(const shell::ImageView& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

// Counts only exact RGBA matches, so blended pixels of a nearby shade are left out.
[[nodiscard]] std::size_t count_pixels(const shell::ImageView& image, Rgba colour) {
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            count += pixel(image, x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

TEST(TrayIcons, NormalIsAnOpaqueBlackSquareWithTheYellowHand) {
    // A fatal assertion, because the loops below index the buffer directly.
    ASSERT_EQ(TRAY_ICON_NORMAL.rgba.size(), 32u * 32u * 4u);
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            ASSERT_EQ(pixel(TRAY_ICON_NORMAL, x, y)[3], 255) << x << "," << y;
        }
    }
    for (auto [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}}) {
        EXPECT_EQ(pixel(TRAY_ICON_NORMAL, x, y), (Rgba{0, 0, 0, 255}));
    }
    // A hand of about 15 x 16 pixels has far more than 60 pixels of solid colour.
    EXPECT_GT(count_pixels(TRAY_ICON_NORMAL, {253, 234, 43, 255}), 60u);
}

TEST(TrayIcons, AlertIsARoundedRedOrangeSquareWithTheWhiteHand) {
    ASSERT_EQ(TRAY_ICON_ALERT.rgba.size(), 44u * 44u * 4u);
    const Rgba red_orange{255, 84, 62, 255};
    for (auto [x, y] : {std::pair{0u, 0u}, {43u, 0u}, {0u, 43u}, {43u, 43u}}) {
        EXPECT_EQ(pixel(TRAY_ICON_ALERT, x, y)[3], 0) << x << "," << y;
    }
    // The edges between the corners are filled, and the corners are smoothed.
    for (auto [x, y] : {std::pair{22u, 0u}, {0u, 22u}, {43u, 22u}, {22u, 43u}, {5u, 38u}}) {
        EXPECT_EQ(pixel(TRAY_ICON_ALERT, x, y), red_orange) << x << "," << y;
    }
    // The rounded corner passes through (3, 2); an alpha strictly between 0 and 255 shows the edge
    // is blended rather than cut hard.
    const std::uint8_t corner_edge = pixel(TRAY_ICON_ALERT, 3, 2)[3];
    EXPECT_GT(corner_edge, 0);
    EXPECT_LT(corner_edge, 255);
    EXPECT_EQ(pixel(TRAY_ICON_ALERT, 22, 22), (Rgba{255, 255, 255, 255}));
    EXPECT_GT(count_pixels(TRAY_ICON_ALERT, {255, 255, 255, 255}), 250u);
}

}  // namespace
