#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/runtime.h"
#include "config/config.h"
#include "platform/event_loop.h"
#include "runtime/shell_builder.h"

namespace lv::test {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Values pages hand to the test with invoke('plugin:test|report', {value}).
class Reports {
  public:
    void push(Json value);
    // The next report not yet taken; nothing at the deadline.
    std::optional<Json> next(std::chrono::milliseconds deadline = 30s);

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Json> m_values;
    size_t m_taken = 0;
};

// How the application is assembled for an in-process test.
struct ShellSetup {
    config::Config config;
    // Extra pages of the local origin: path ("/test.html") to HTML.
    std::map<std::string, std::string> pages;
    // Commands granted to local pages in window "main" besides the built-in
    // grants ("plugin:test|stream").
    std::vector<std::string> granted;
    // Adds extensions or hooks to the builder.
    std::function<void(runtime::ShellBuilder&)> customize;
    // Registers the "test" extension with its "report" command (granted),
    // delivering to `reports`.
    Reports* reports = nullptr;
    // Runs a tray host on the session bus and gives the shell a tray icon
    // that it shows before the driver starts: close requests then hide
    // windows instead of minimising them.
    bool tray_host = false;
};

// Builds the application shell inside the test process and runs its event
// loop on this (the main) thread. Once the setup hook has run, `driver` runs
// on a thread of its own and acts like a user or a page; the shell ends with
// status 0 when it returns. Returns the exit status.
int run_shell(ShellSetup setup, std::function<void(bridge::Runtime&)> driver);
int run_shell(config::Config config, std::function<void(bridge::Runtime&)> driver);

// From the driver: waits until `predicate`, evaluated on the main thread,
// holds. Polls every 20 ms up to the deadline; false when it never held.
bool eventually_on_main(std::function<bool()> predicate, std::chrono::milliseconds deadline = 20s);

// Collects diagnostic lines while alive.
class LogLines {
  public:
    LogLines();
    ~LogLines();
    std::vector<std::string> lines();
    // Lines that start with `prefix`.
    std::vector<std::string> starting_with(const std::string& prefix);
    bool wait_for(const std::string& line, std::chrono::milliseconds deadline = 20s);

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The command keys of every command of the named core extensions that has a
// permission ("plugin:window|set_size", ...), granted or not by default.
std::vector<std::string> every_command_of(std::initializer_list<std::string_view> extensions);

// A page with `script` in its body, and `head` in its head.
std::string html_page(const std::string& script, const std::string& head = {});

}  // namespace lv::test
