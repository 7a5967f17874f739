#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;

// Every shell operation that can fail gives a value; the error is a text for people.
template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// Screen geometry is in physical (device) pixels of the virtual screen unless a name says
// otherwise.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_position;
    PhysicalSize work_size;
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

// RGBA, 8 bits a channel, not premultiplied, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const Image&) const = default;
};

struct ImageView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;

    [[nodiscard]] Image to_image() const { return {width, height, {rgba.begin(), rgba.end()}}; }
};

// The X11 window id on the GTK backend; an opaque number on others.
using NativeWindowHandle = std::uint64_t;

}  // namespace shell
