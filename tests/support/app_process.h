#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace lv::test {

struct AppOptions {
    std::string program;     // empty: the test application of this build
    std::string origin;      // web origin; empty: the built-in one
    std::string main_url;    // URL the main window opens instead of the origin
    std::string assets_dir;  // extra files for shell://localhost
    std::string identifier;  // empty: a fresh one for this test
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // The working directory; empty: the test's own.
    std::string cwd;
    // Runs a tray host (a StatusNotifierWatcher with a host) on the session
    // bus for as long as the process object lives, and waits until it shows
    // the tray icon: windows are then closed to the tray, not minimised.
    bool tray_host = false;
};

class TestTrayWatcher;

// The test application (the real program assembled with a test
// configuration) as a real process, with diagnostic lines on standard error.
struct AppProcess {
    std::string identifier;
    std::unique_ptr<ChildProcess> process;
    std::shared_ptr<TestTrayWatcher> tray_host;
    // The XDG_RUNTIME_DIR the process was given.
    std::string runtime_dir = runtime_dir_of_this_process();

    ChildProcess* operator->() { return process.get(); }
    // The single-instance socket of this identifier.
    std::string socket_path() const;

    static std::string runtime_dir_of_this_process();
};

AppProcess start_app(AppOptions options);
// A fresh application identifier, so that tests running at the same time do
// not meet each other's single-instance socket.
std::string unique_identifier();
std::string testapp_path();
std::string shipped_app_path();

}  // namespace lv::test
