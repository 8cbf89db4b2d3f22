#include "base/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace lv {

std::optional<std::vector<std::string>> directory_entries(int dir) {
    // A descriptor of its own, with its own offset: a dup would share (and
    // move) the caller's, and a second listing would find nothing.
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!d) {
        const int error = errno;
        if (listing >= 0)
            ::close(listing);
        errno = error;
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

}  // namespace lv
