#pragma once

#include <string>
#include <string_view>

namespace lv::app {

// The page shown in place of the web application when the main frame cannot
// load it (offline, DNS, TLS): says so plainly and offers a Retry button that
// loads `url` again. It is shown with `url` as its base, so it stays a page of
// that (remote) origin for the bridge's checks. It tells that the program
// keeps running in the tray only where a tray shows it (`tray`).
enum class TrayShown { Yes, No };
std::string offline_page(std::string_view url, std::string_view error, TrayShown tray);

// Why the recovery page shows, which decides what it says and does.
enum class Recovery {
    ReloadNow,         // the page's process ended: the page loads it again
    EndedRepeatedly,   // it ended again soon after: the user decides
    StoppedAnswering,  // the process hung and was ended: the user decides
};

// The page shown in place of the web application when the process that ran
// it ended (a crash, the system ending it for its memory use) or stopped
// answering: says so and offers a Reload button that loads `url` again. With
// Recovery::ReloadNow it loads `url` again by itself at once, and stays in
// view until that page arrives. Shown with `url` as its base, like the
// offline page.
std::string recovery_page(std::string_view url, Recovery why);

}  // namespace lv::app
