#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/extension.h"
#include "launch/deep_link_settings.h"

namespace lv::bridge {
class Runtime;
}

namespace lv::launch {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// Shared state of the deep-link extension, managed with the shell from the
// extension's initialisation on.
class DeepLinkState {
  public:
    DeepLinkState(bridge::Runtime& shell, DeepLinkSettings settings)
        : m_shell(shell), m_settings(std::move(settings)) {}

    bridge::Runtime& shell() const { return m_shell; }
    const DeepLinkSettings& settings() const { return m_settings; }

    // Any thread. The latest delivery, or nothing before the first.
    std::optional<std::vector<std::string>> current() const;
    // Any thread. Replaces the current links with `urls`.
    void set_current(std::vector<std::string> urls);

  private:
    bridge::Runtime& m_shell;
    const DeepLinkSettings m_settings;
    mutable std::mutex m_mutex;
    std::optional<std::vector<std::string>> m_current;
};

// Main thread. One delivery of URLs the system asks the application to open:
// parses each (dropping those that do not parse), raises "deep-link://new-url"
// with the URLs' texts, and then makes them the current links, so that a
// listener of the event still sees the previous ones.
void deliver_urls(DeepLinkState& state, const std::vector<std::string>& urls);

// The arguments of a launch (program path excluded) that are URLs of one of
// `schemes`, compared without regard to case. Other arguments are not looked
// at beyond their scheme.
std::vector<std::string> launch_urls(const std::vector<std::string>& args,
                                     const std::vector<std::string>& schemes);

// The "deep-link" extension: takes the URLs the system asks the application
// to open, raises "deep-link://new-url" and keeps them as the current links.
// On Linux the system's request is the first launch's command line: its
// arguments that are URLs of a declared scheme arrive as one request once the
// setup hook has run (later launches hand theirs to the running instance).
std::unique_ptr<bridge::Extension> deep_link_extension();

}  // namespace lv::launch
