#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lv::test {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    // Pixels within `tolerance` of the colour in every channel, inside the
    // rectangle (the whole picture by default).
    int count(uint8_t r, uint8_t g, uint8_t b, int tolerance = 8, int x = 0, int y = 0, int w = -1,
              int h = -1) const;
};

std::optional<Picture> load_png(const std::string& path);

// A screenshot of the whole X screen, read back.
std::optional<Picture> screenshot();

}  // namespace lv::test
