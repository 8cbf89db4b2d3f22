#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lv::platform {

// What a download the page started goes through, as the user should hear of
// it. Main thread.
class DownloadObserver {
  public:
    virtual ~DownloadObserver() = default;
    // The share done of all downloads running, 0..1; nothing when none runs.
    virtual void on_progress(std::optional<double> share) = 0;
    // `path`: where the complete file now is.
    virtual void on_finished(const std::string& path) = 0;
    // `name`: the file name it would have had.
    virtual void on_failed(const std::string& name, const std::string& why) = 0;
};

// What the shell does for the web application's pages beyond showing them:
// downloads that never lose or corrupt a file, the desktop's notifications,
// printing, prompts for the devices and data a page asks for, spelling.
struct WebServicesSetup {
    // The application's own web origin ("https://app.example.com"): it alone
    // may show notifications and ask for devices; every other origin is
    // denied without a prompt.
    std::string trusted_origin;
    // Where downloads are saved; empty: the user's Downloads folder, or the
    // home folder without one.
    std::string downloads_directory;
    // Where the user's answers to permission prompts are kept (mode 0600);
    // empty: not kept.
    std::string permissions_file;
    std::shared_ptr<DownloadObserver> downloads;
};

// Pre: main thread, before the first window. Every webview made afterwards
// gets these services.
void set_web_services(WebServicesSetup services);

}  // namespace lv::platform
