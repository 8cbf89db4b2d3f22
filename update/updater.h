#pragma once

#include <filesystem>
#include <memory>

#include "bridge/extension.h"

namespace lv::update {

// What the updater takes from its surroundings rather than from the settings
// or the page. The shipped program uses the defaults: nothing here is read
// from a setting, a file or an environment variable by the extension itself.
struct UpdaterEnvironment {
    // A CA certificate file trusted besides the system's trust store for
    // checks and downloads. Test builds only.
    std::filesystem::path extra_ca_file;
    // The running program, whose directory is the installed bundle; empty:
    // the shell's executable path. In-process tests point it at a bundle of
    // their own.
    std::filesystem::path executable;
};

// The "updater" extension: checks for, downloads, verifies and installs
// updates when a page asks; nothing runs on its own. Its initialisation
// fails, and start-up stops, when the "updater" settings entry cannot be
// read or the application version is not a semantic version.
std::unique_ptr<bridge::Extension> updater_extension(UpdaterEnvironment environment = {});

}  // namespace lv::update
