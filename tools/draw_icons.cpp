// Draws the application icon at every size the packaging and a Linux desktop
// want, and writes icons/*.png, icons/icon.ico and icons/icon.icns. Run by hand
// when the picture changes (`tools/draw_icons icons`); the files are committed.
//
// The picture: two interlocking rings on a transparent background, an amber one
// at the upper right and a cyan one at the lower left, each with a solid dot.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Rgb {
    double r, g, b;
};
constexpr Rgb kAmber{255 / 255.0, 193 / 255.0, 49 / 255.0};
constexpr Rgb kCyan{36 / 255.0, 200 / 255.0, 219 / 255.0};

void ring(cairo_t* cr, double cx, double cy, double radius, double width, Rgb c, double from,
          double to) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius, from, to);
    cairo_stroke(cr);
}

void dot(cairo_t* cr, double cx, double cy, double radius, Rgb c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_fill(cr);
}

// Draws on a 32-unit canvas scaled to `size` pixels.
cairo_surface_t* draw(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size / 32.0, size / 32.0);
    const double pi = M_PI;
    // The cyan ring first, then the amber one over it, then the part of the
    // cyan ring that passes over the amber one: the rings interlock.
    ring(cr, 12.5, 19.5, 7.0, 2.6, kCyan, 0, 2 * pi);
    ring(cr, 19.5, 12.5, 7.0, 2.6, kAmber, 0, 2 * pi);
    ring(cr, 12.5, 19.5, 7.0, 2.6, kCyan, -0.5 * pi + 0.15, -0.05);
    dot(cr, 20.0, 12.0, 2.0, kAmber);
    dot(cr, 12.0, 20.0, 2.0, kCyan);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

std::vector<uint8_t> png_bytes(cairo_surface_t* surface) {
    std::vector<uint8_t> out;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* v = static_cast<std::vector<uint8_t>*>(closure);
            v->insert(v->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    return out;
}

void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void put32le(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put16le(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32be(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "icons";
    struct Named {
        int size;
        std::string name;
    };
    const std::vector<Named> pngs = {
        {32, "32x32.png"}, {128, "128x128.png"}, {256, "128x128@2x.png"},
        {16, "16x16.png"}, {24, "24x24.png"},    {48, "48x48.png"},
        {64, "64x64.png"}, {256, "256x256.png"}, {512, "512x512.png"},
    };
    for (const auto& p : pngs) {
        cairo_surface_t* s = draw(p.size);
        write(dir + "/" + p.name, png_bytes(s));
        cairo_surface_destroy(s);
    }

    // ICO with PNG-compressed images (16, 32, 48, 256).
    std::vector<std::vector<uint8_t>> images;
    const int ico_sizes[] = {16, 32, 48, 256};
    for (int size : ico_sizes) {
        cairo_surface_t* s = draw(size);
        images.push_back(png_bytes(s));
        cairo_surface_destroy(s);
    }
    std::vector<uint8_t> ico;
    put16le(ico, 0);
    put16le(ico, 1);
    put16le(ico, static_cast<uint16_t>(images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int size = ico_sizes[i];
        ico.push_back(static_cast<uint8_t>(size >= 256 ? 0 : size));
        ico.push_back(static_cast<uint8_t>(size >= 256 ? 0 : size));
        ico.push_back(0);
        ico.push_back(0);
        put16le(ico, 1);
        put16le(ico, 32);
        put32le(ico, static_cast<uint32_t>(images[i].size()));
        put32le(ico, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const auto& img : images)
        ico.insert(ico.end(), img.begin(), img.end());
    write(dir + "/icon.ico", ico);

    // ICNS with PNG entries: ic07 128, ic08 256, ic09 512, ic11 32 (16@2x).
    struct Entry {
        const char* type;
        int size;
    };
    const Entry entries[] = {{"ic11", 32}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
    std::vector<uint8_t> body;
    for (const auto& e : entries) {
        cairo_surface_t* s = draw(e.size);
        auto png = png_bytes(s);
        cairo_surface_destroy(s);
        body.insert(body.end(), e.type, e.type + 4);
        put32be(body, static_cast<uint32_t>(png.size() + 8));
        body.insert(body.end(), png.begin(), png.end());
    }
    std::vector<uint8_t> icns = {'i', 'c', 'n', 's'};
    put32be(icns, static_cast<uint32_t>(body.size() + 8));
    icns.insert(icns.end(), body.begin(), body.end());
    write(dir + "/icon.icns", icns);
    std::printf("icons written to %s\n", dir.c_str());
    return 0;
}
