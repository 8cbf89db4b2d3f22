#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace lv::test {

// Builds a gzip-compressed tar archive in memory, entry by entry, names and
// modes exactly as given (so that tests can make hostile archives too).
class TarBuilder {
  public:
    TarBuilder& directory(std::string name, unsigned mode = 0755, std::time_t mtime = 1700000000);
    TarBuilder& file(std::string name, std::string contents, unsigned mode = 0644,
                     std::time_t mtime = 1700000000);
    TarBuilder& symlink(std::string name, std::string target);
    TarBuilder& hardlink(std::string name, std::string target);
    // A character device entry.
    TarBuilder& device(std::string name);

    std::string gzip_tar() const;

  private:
    enum class Kind { Directory, File, Symlink, Hardlink, Device };
    struct Entry {
        Kind kind;
        std::string name;
        std::string contents;  // file data, or link target
        unsigned mode;
        std::time_t mtime;
    };
    std::vector<Entry> m_entries;
};

}  // namespace lv::test
