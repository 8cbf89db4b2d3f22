#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lv::platform {

// What docks and task bars show on the application's launcher: a count badge
// and a progress bar. On Linux they read it from the Unity launcher-entry
// signals on the session bus (KDE Plasma, Dash to Dock, Plank); a desktop
// without such a dock shows nothing, which is not a failure. Main thread only.
class LauncherEntry {
  public:
    // `desktop_id`: the file name of the application's desktop entry, such as
    // "lumevarde.desktop"; docks match the launcher by it.
    explicit LauncherEntry(const std::string& desktop_id);
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // The count on the badge; nothing removes the badge.
    void set_count(std::optional<int64_t> count);
    // The share done, clamped to 0..1; nothing removes the bar.
    void set_progress(std::optional<double> progress);

    std::optional<int64_t> count() const;
    std::optional<double> progress() const;

  private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

}  // namespace lv::platform
