#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/rate_limit.h"

namespace lv::platform {

// Whether the user asked for what a page requests: a real click or key, not
// something a script did.
enum class UserGesture { Yes, No };

// Where a window that a page opened ends up, decided at its first real
// navigation (a blank window may still go anywhere): a window of the shell,
// a popup of the shell, or the desktop's default handler (a browser, a mail
// program).
enum class NewWindowFate { Window, Popup, Outside };

// The rules for the windows that pages ask for: links with target=_blank,
// window.open(), middle clicks on links. One for the whole process; main
// thread only.
//  - Every opening needs a real click or key of the user, and at most kLimit
//    openings happen within kWindow, whichever windows they come from.
//  - The application's own pages open in windows of the shell, which share
//    its session. A script popup (one asked for with popup features: width,
//    height, popup) opens in a popup of the shell whatever its origin: that
//    is how sign-in with an identity provider posts back to its opener.
//    Anything else goes to the default handler.
//  - At most kMaxWindows windows that pages opened are open at once.
//  - Only http, https and mailto URLs go outside (a file: or custom-scheme
//    URL from a page must not start programs on the user's machine), and a
//    mailto URL keeps only the fields that address and write a message.
class WindowOpenings {
  public:
    static constexpr size_t kLimit = 3;
    static constexpr auto kWindow = std::chrono::seconds(10);
    static constexpr size_t kMaxWindows = 20;

    // `trusted_origin`: the application's web origin ("https://app.example.com");
    // empty when it has none, and then no page opens a window of the shell
    // but as a popup.
    explicit WindowOpenings(std::string trusted_origin = {});

    // A page asks for a window, or for a page outside. Fails with "not asked
    // for by a click or key of the user" or "more than 3 openings within 10
    // seconds"; a refused request is not counted.
    Result<void> admit(UserGesture gesture,
                       RateLimit::Clock::time_point now = RateLimit::Clock::now());

    // Whether a window at `url` has gone nowhere yet (no URL, about:blank).
    static bool is_blank(std::string_view url);
    // The fate of a window whose first real navigation goes to `url`;
    // `popup`: its opener asked for popup features.
    NewWindowFate fate(std::string_view url, bool popup) const;
    // Whether one more window of the shell may open while `open` windows
    // that pages opened are open: "20 windows opened by pages are open
    // already" otherwise.
    static Result<void> admit_window(size_t open);
    // The URL to hand to the default handler, or "only http, https and
    // mailto open outside".
    static Result<std::string> outside_url(std::string_view url);

  private:
    std::string m_trusted_origin;
    RateLimit m_recent{kLimit, kWindow};
};

}  // namespace lv::platform
