#include "platform/directories.h"

#include <glib.h>

#include <cstdlib>

namespace lv::platform {
namespace {

std::optional<std::string> special(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    if (!dir || !*dir)
        return std::nullopt;
    return std::string(dir);
}

// An environment variable that holds an absolute path.
std::optional<std::string> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

}  // namespace

StandardDirectories standard_directories() {
    StandardDirectories d;
    d.home = g_get_home_dir();
    d.config = g_get_user_config_dir();
    d.data = g_get_user_data_dir();
    d.local_data = d.data;
    d.cache = g_get_user_cache_dir();
    d.temp = g_get_tmp_dir();
    // GLib falls back to the cache directory without XDG_RUNTIME_DIR; a
    // runtime directory the system did not set up is no runtime directory.
    d.runtime = absolute_env("XDG_RUNTIME_DIR");
    d.executable = absolute_env("XDG_BIN_HOME");
    if (!d.executable)
        d.executable = d.home + "/.local/bin";
    d.fonts = d.data + "/fonts";
    d.audio = special(G_USER_DIRECTORY_MUSIC);
    d.desktop = special(G_USER_DIRECTORY_DESKTOP);
    d.documents = special(G_USER_DIRECTORY_DOCUMENTS);
    d.downloads = special(G_USER_DIRECTORY_DOWNLOAD);
    d.pictures = special(G_USER_DIRECTORY_PICTURES);
    d.public_share = special(G_USER_DIRECTORY_PUBLIC_SHARE);
    d.templates = special(G_USER_DIRECTORY_TEMPLATES);
    d.videos = special(G_USER_DIRECTORY_VIDEOS);
    return d;
}

}  // namespace lv::platform
