#pragma once

#include <filesystem>
#include <memory>

#include "bridge/extension.h"
#include "update/download.h"
#include "update/install.h"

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
    // Test application only: called at each step of an update (to kill the
    // process there), and smaller limits than a real server is held to.
    StepHook on_step;
    DownloadLimits download_limits;
};

// The "updater" extension: checks for, downloads, verifies and installs
// updates when a page asks. The only thing it does on its own: at start-up,
// on a worker thread, it finishes or undoes what an interrupted installation
// left beside the bundle and tidies older versions' leftovers in the
// temporary directory ("updater: leftovers checked" in the log when done). Its initialisation
// fails, and start-up stops, when the "updater" settings entry cannot be
// read or the application version is not a semantic version.
std::unique_ptr<bridge::Extension> updater_extension(UpdaterEnvironment environment = {});

}  // namespace lv::update
