/*
 * Turns download callbacks into desktop feedback: progress goes to one launcher entry that lives
 * as long as the observer, and the end of a download becomes a notification. The callback of a
 * finished download carries its own copy of the path, so it does not depend on the observer.
 */
#include "runtime/download_notices.h"

#include <filesystem>

#include "platform/launcher_entry.h"
#include "platform/notifications.h"

namespace lv::runtime {
namespace {

class DownloadNotices final : public platform::DownloadObserver {
  public:
    explicit DownloadNotices(const std::string& desktop_entry) : m_launcher(desktop_entry) {}

    void on_progress(std::optional<double> share) override { m_launcher.set_progress(share); }

    void on_finished(const std::string& path) override {
        // For "/home/a/report.pdf" the title reads "report.pdf downloaded"; the body keeps the
        // full path.
        const std::string name = std::filesystem::path(path).filename().string();
        platform::show_notification(
            {.title = name + " downloaded",
             .body = path,
             .actions = {{"default", "Open"}, {"open", "Open"}, {"show", "Show in Folder"}}},
            {.activated = [path](const std::string& action, const std::string&) {
                // "default" and "open" both take the else branch, as any other action id would.
                if (action == "show")
                    platform::show_in_folder(path);
                else
                    platform::open_file(path);
            }});
    }

    void on_failed(const std::string& name, const std::string& why) override {
        platform::show_notification({.title = name + " was not downloaded", .body = why}, {});
    }

  private:
    platform::LauncherEntry m_launcher;
};

}  // namespace

std::shared_ptr<platform::DownloadObserver> download_notices(const std::string& desktop_entry) {
    return std::make_shared<DownloadNotices>(desktop_entry);
}

}  // namespace lv::runtime
