// Build-time tool: decodes a PNG into straight-alpha RGBA bytes and writes them
// as a C++ constant, so that the program carries the icon without decoding it.
//   png_to_rgba <in.png> <out.cpp> <namespace> <name>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: png_to_rgba <in.png> <out.cpp> <namespace> <name>\n");
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!pixbuf) {
        std::fprintf(stderr, "png_to_rgba: %s\n", error->message);
        return 1;
    }
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);

    std::ofstream out(argv[2]);
    out << "// Generated from " << argv[1] << " at build time. Do not edit.\n"
        << "#include <cstdint>\n\nnamespace " << argv[3] << " {\n\n"
        << "extern const uint32_t " << argv[4] << "_width = " << width << ";\n"
        << "extern const uint32_t " << argv[4] << "_height = " << height << ";\n"
        << "extern const uint8_t " << argv[4] << "[" << width * height * 4 << "] = {";
    for (int y = 0; y < height; ++y) {
        out << "\n   ";
        for (int x = 0; x < width * 4; ++x) {
            out << ' ' << static_cast<int>(pixels[y * stride + x]) << ',';
        }
    }
    out << "\n};\n\n}  // namespace " << argv[3] << "\n";
    g_object_unref(rgba);
    g_object_unref(pixbuf);
    return out ? 0 : 1;
}
