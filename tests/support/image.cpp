/*
 * Loads PNG files and X screen captures into packed RGBA buffers and counts the pixels near a
 * given colour. A capture passes through a temporary PNG that load_png reads back, so both sources
 * end in the layout count indexes.
 */
#include "tests/support/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "tests/support/x11.h"

namespace lv::test {

// Alpha is ignored. A negative w or h reaches to the picture's edge, and a rectangle running past
// the right or bottom is clipped; x and y must not be negative, as they index the buffer directly.
// With r 100 and tolerance 8, red values 92 to 108 match.
int Picture::count(uint8_t r, uint8_t g, uint8_t b, int tolerance, int x, int y, int w,
                   int h) const {
    if (w < 0)
        w = width - x;
    if (h < 0)
        h = height - y;
    int n = 0;
    for (int row = y; row < y + h && row < height; ++row) {
        for (int col = x; col < x + w && col < width; ++col) {
            const uint8_t* p = &rgba[static_cast<size_t>(row * width + col) * 4];
            if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
                std::abs(p[2] - b) <= tolerance) {
                ++n;
            }
        }
    }
    return n;
}

std::optional<Picture> load_png(const std::string& path) {
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!loaded)
        return std::nullopt;
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    Picture picture;
    picture.width = gdk_pixbuf_get_width(pixbuf);
    picture.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    picture.rgba.resize(static_cast<size_t>(picture.width * picture.height) * 4);
    for (int row = 0; row < picture.height; ++row) {
        // Pixbuf rows may be padded up to the stride, so each is copied alone without its padding.
        std::copy_n(pixels + row * stride, picture.width * 4,
                    picture.rgba.begin() + static_cast<long>(row * picture.width * 4));
    }
    g_object_unref(pixbuf);
    return picture;
}

std::optional<Picture> screenshot() {
    static std::atomic<int> counter{0};
    const auto path =
        std::filesystem::temp_directory_path() /
        ("lv-shot-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".png");
    if (!x11::screenshot(path))
        return std::nullopt;
    auto picture = load_png(path);
    std::filesystem::remove(path);
    return picture;
}

}  // namespace lv::test
