#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "bridge/runtime.h"

namespace lv::runtime {

// Exit and restart: both leave through the event loop, so that extensions
// clean up before the process ends or a new instance starts.
class ProcessLifecycle final : public bridge::Lifecycle {
  public:
    explicit ProcessLifecycle(std::string executable_path)
        : m_executable_path(std::move(executable_path)) {}

    void exit(int code) override;
    void quit() override;
    void restart() override;
    const std::string& executable_path() const override { return m_executable_path; }
    void set_restart_on_exit() override { m_restart = true; }
    bool restart_on_exit() const override { return m_restart; }

    // Main thread, after the event loop and the clean-up: starts the new
    // instance (and does not return) when a restart was asked for.
    void finish() const;

    // Asks every page whether it may go; `done(true)` when all may.
    using PageQuestion = std::function<void(std::function<void(bool all_may_go)> done)>;
    // Main thread, while the runtime is built.
    void set_page_question(PageQuestion ask) { m_ask_pages = std::move(ask); }

  private:
    std::string m_executable_path;
    std::atomic<bool> m_restart{false};
    PageQuestion m_ask_pages;
    // Main thread: a quit is asking the pages.
    bool m_quitting = false;
};

}  // namespace lv::runtime
