#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lv::platform {

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

enum class Theme { Light, Dark };

// The edge or corner a resize drag moves.
enum class ResizeEdge { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

// How urgently a window asks for the user's attention.
enum class Attention { Critical, Informational };

struct Color {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

// Straight-alpha RGBA pixels, rows top to bottom, 4 bytes a pixel. The view
// form lets built-in constant images be used without a copy.
struct ImageView {
    std::span<const uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Image {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;

    ImageView view() const { return {rgba, width, height}; }
    static Image copy_of(ImageView v) {
        return {std::vector<uint8_t>(v.rgba.begin(), v.rgba.end()), v.width, v.height};
    }
};

struct Monitor {
    std::optional<std::string> name;
    PhysicalSize size;
    PhysicalPosition position;
    PhysicalPosition work_area_position;
    PhysicalSize work_area_size;
    double scale_factor = 1;
};

}  // namespace lv::platform
