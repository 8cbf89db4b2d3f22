#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/shell.h"
#include "config/config.h"
#include "platform/event_loop.h"

namespace lv::test {

using namespace std::chrono_literals;

// Builds the application shell inside the test process with a test
// configuration and runs its event loop on this (the main) thread. Once the
// setup hook has run, `driver` runs on a thread of its own and acts like a
// user or a page; the shell ends with status 0 when it returns. Returns the
// exit status. `builder` lets a test add extensions and hooks.
int run_shell(config::Config config, std::function<void(bridge::Shell&)> driver,
              bridge::ShellBuilder builder = {});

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

}  // namespace lv::test
