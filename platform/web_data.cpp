/*
 * Builds the two website data paths by appending the identifier, unchanged, to the standard data
 * and cache directories.
 */
#include "platform/web_data.h"

#include "platform/directories.h"

namespace lv::platform {

WebDataLocation web_data_location(const std::string& identifier) {
    const auto dirs = standard_directories();
    return {.data_directory = dirs.data + "/" + identifier,
            .cache_directory = dirs.cache + "/" + identifier};
}

}  // namespace lv::platform
