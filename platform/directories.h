#pragma once

#include <optional>
#include <string>

namespace lv::platform {

// The user's standard directories as the system reports them; a directory
// the system does not have is absent.
struct StandardDirectories {
    std::string home;
    std::string config;
    std::string data;
    std::string local_data;
    std::string cache;
    std::string temp;
    std::optional<std::string> runtime;
    std::optional<std::string> executable;
    std::optional<std::string> fonts;
    std::optional<std::string> audio;
    std::optional<std::string> desktop;
    std::optional<std::string> documents;
    std::optional<std::string> downloads;
    std::optional<std::string> pictures;
    std::optional<std::string> public_share;
    std::optional<std::string> templates;
    std::optional<std::string> videos;
};

// Any thread. Read from the environment and the user's directory settings
// (XDG base and user directories on Linux); the user directory settings are
// read once per process.
StandardDirectories standard_directories();

}  // namespace lv::platform
