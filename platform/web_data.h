#pragma once

#include <string>

namespace lv::platform {

// Where the web engine keeps website data for the application: cookies,
// local storage, IndexedDB, cache storage, service workers, HSTS and the
// network cache. It persists across runs, like a browser profile.
struct WebDataLocation {
    // Cookies, storage, HSTS and service workers.
    std::string data_directory;
    // Caches the engine can rebuild.
    std::string cache_directory;
};

// The location for application `identifier` in the user's standard
// directories (on Linux: $XDG_DATA_HOME/<identifier> and
// $XDG_CACHE_HOME/<identifier>).
WebDataLocation web_data_location(const std::string& identifier);

// Pre: main thread, before the first window. Every webview of the process
// keeps its website data at `location`. The engine is not started here: the
// directories and the engine's context are made when the first window is
// created, so a process that ends before that (a second launch handing off)
// never touches the data. Without this call webviews use the engine's own
// default location.
void set_web_data_location(WebDataLocation location);

}  // namespace lv::platform
