/*
 * Describes each entry below a root directory as one string, so that two snapshots can be compared
 * as plain maps; the root itself gets no entry, and a missing root gives an empty map.
 */
#include "tests/support/tree_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/support/temp_dir.h"

namespace lv::test {

namespace fs = std::filesystem;

std::map<std::string, std::string> snapshot(const fs::path& root, Times times) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root)))
        return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const auto& p = it->path();
        // lstat describes a link itself, where stat would describe its target.
        struct stat st {};
        lstat(p.c_str(), &st);
        // The bits are printed in decimal: a directory with mode 0755 starts "493 dir".
        std::string d = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode)) {
            d += "link " + fs::read_symlink(p).string();
        } else if (S_ISDIR(st.st_mode)) {
            d += "dir";
        } else {
            // Small contents as they are, large ones by size and hash.
            const std::string contents = read_file(p);
            // std::hash is only sure to repeat within one run, so compare snapshots taken by the
            // same process.
            d += "file " + (contents.size() <= 64
                                ? contents
                                : std::to_string(contents.size()) + " bytes #" +
                                      std::to_string(std::hash<std::string>{}(contents)));
        }
        if (st.st_uid != ::geteuid())
            d += " uid " + std::to_string(st.st_uid);
        if (times == Times::Kept && !S_ISLNK(st.st_mode))
            d += " @" + std::to_string(st.st_mtime);
        out[p.lexically_relative(root).string()] = d;
    }
    return out;
}

}  // namespace lv::test
