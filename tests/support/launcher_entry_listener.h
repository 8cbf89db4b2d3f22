#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

namespace lv::test {

using namespace std::chrono_literals;

// Listens on a session bus for the launcher-entry updates a dock reads
// (badge count, progress), as KDE Plasma's task manager does. It serves the
// bus on a thread of its own, so a test may wait while the application sends.
class LauncherEntryListener {
  public:
    struct Update {
        std::string sender;
        std::string object_path;
        std::string app_uri;
        Json properties;  // name to value
    };

    // Throws when it cannot connect or subscribe.
    explicit LauncherEntryListener(const std::string& bus_address);
    ~LauncherEntryListener();
    LauncherEntryListener(const LauncherEntryListener&) = delete;
    LauncherEntryListener& operator=(const LauncherEntryListener&) = delete;

    // Waits for the `count`-th update (from 1) and returns it.
    std::optional<Update> wait_for_update(size_t count, std::chrono::milliseconds deadline = 30s);

    // Asks the entry's owner for its state, as a dock that starts late does;
    // the reply's [app_uri, properties], or nothing when the call failed.
    std::optional<std::pair<std::string, Json>> query(const std::string& sender,
                                                      const std::string& object_path);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace lv::test
