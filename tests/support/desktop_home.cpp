/*
 * Builds a small desktop environment out of plain files and reads its results back from them. The
 * constructor writes all of the configuration and the recording script, and env() gives the
 * variables that lead a program to them. opened() and downloaded() look at the disk on every call,
 * so they show what has happened up to then.
 */
#include "tests/support/desktop_home.h"

#include <sys/stat.h>

#include <fstream>

namespace lv::test {

namespace fs = std::filesystem;

DesktopHome::DesktopHome(std::vector<std::string> handled)
    : m_downloads(m_root / "Downloads"), m_record(m_root / "opened.txt") {
    fs::create_directories(m_downloads);
    fs::create_directories(m_root / "config");
    fs::create_directories(m_root / "data" / "applications");
    write_file(m_root / "config" / "user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"" + m_downloads.string() + "\"\n");
    const auto script = m_root / "record-url";
    // Appending keeps earlier URLs, one per line, which is how opened() splits them.
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_record.string() + "'\n");
    chmod(script.c_str(), 0755);
    std::string types;
    std::string defaults = "[Default Applications]\n";
    for (const auto& type : handled) {
        // The type "x-scheme-handler/http" adds "x-scheme-handler/http;" here and one line to
        // mimeapps.list.
        types += type + ";";
        defaults += type + "=lv-test-handler.desktop\n";
    }
    write_file(m_root / "data" / "applications" / "lv-test-handler.desktop",
               "[Desktop Entry]\nType=Application\nName=Stand-in handler\nExec=" + script.string() +
                   " %u\nMimeType=" + types + "\n");
    write_file(m_root / "config" / "mimeapps.list", defaults);
}

std::map<std::string, std::string> DesktopHome::env() const {
    return {{"HOME", m_root.path().string()},
            {"XDG_CONFIG_HOME", (m_root / "config").string()},
            {"XDG_DATA_HOME", (m_root / "data").string()},
            {"XDG_CACHE_HOME", (m_root / "cache").string()}};
}

std::vector<std::string> DesktopHome::opened() const {
    // Until the first URL arrives there is no record, the stream fails to open and the result is
    // empty.
    std::ifstream in(m_record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::set<std::string> DesktopHome::downloaded() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_downloads))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace lv::test
