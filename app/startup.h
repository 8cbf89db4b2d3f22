#pragma once

#include <functional>

#include "base/error.h"
#include "config/context.h"
#include "update/updater.h"

namespace lv::app {

// What start-up is assembled from. The shipped program uses shipped(); tests
// assemble the application with a test configuration instead.
struct StartupOptions {
    // Builds the embedded asset table (main thread, before the context thread
    // starts).
    std::function<config::AssetTable()> assets;
    // Builds the context around the asset table, on the context thread.
    std::function<Result<config::Context>(config::AssetTable)> build_context;
    // What the updater takes from outside its settings; the shipped program
    // leaves it empty (only the test application trusts an extra CA).
    update::UpdaterEnvironment updater;

    static StartupOptions shipped();
};

// The program entry: assembles the application and runs it. Does not return;
// the process ends from inside with the exit status.
[[noreturn]] void run();
[[noreturn]] void run(StartupOptions options);

// Runs `build` on a new thread named for context creation with an 8 MiB stack
// and waits for it. Ends the process when the thread cannot be created
// (fatal) or the build fails (status 101).
config::Context build_context_on_thread(
    std::function<Result<config::Context>(config::AssetTable)> build, config::AssetTable assets);

}  // namespace lv::app
