#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/offline_page.h"
#include "runtime/shell_builder.h"

namespace lv::app {

// What the main window does when the process that ran the web application
// ends. A crash or an out-of-memory end reloads the page by itself, unless
// the page's process ended already within the last minute: a page that
// keeps crashing is not reloaded over and over, the user decides. A process
// that stopped answering is not reloaded by itself either: the page hung it.
// Main thread.
class CrashRecovery {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRepeatWindow{60};

    Recovery on_end(runtime::WebProcessEnd why, Clock::time_point now);

  private:
    std::optional<Clock::time_point> m_last_end;
};

// Installs the recovery page for the main window on the builder.
void install_crash_recovery(runtime::ShellBuilder& builder);

}  // namespace lv::app
