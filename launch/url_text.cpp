#include "launch/url_text.h"

#include <glib.h>

#include <memory>

namespace lv::launch {

// Interim: GLib's RFC 3986 parser until the project's WHATWG parser is in.
std::optional<std::string> serialize_url(std::string_view text) {
    const std::string input(text);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(input.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::unique_ptr<char, decltype(&g_free)> out(g_uri_to_string(uri), g_free);
    g_uri_unref(uri);
    return std::string(out.get());
}

}  // namespace lv::launch
