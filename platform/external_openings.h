#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/rate_limit.h"

namespace lv::platform {

// Whether the user asked for what a page requests: a real click or key, not
// something a script did.
enum class UserGesture { Yes, No };

// Decides which of a view's requests for a new window go to the desktop's
// default handler (a browser, a mail program). Another program starts only
// for a page of the web that the user asked for, a few at a time:
//  - the URL's scheme is http, https or mailto (a file: or custom-scheme URL
//    from a page must not start programs on the user's machine);
//  - the request comes with a user gesture;
//  - at most kLimit openings are let through in any kWindow;
//  - a mailto: URL keeps only the fields that address and write a message.
// One per view; main thread only.
class ExternalOpenings {
  public:
    static constexpr size_t kLimit = 3;
    static constexpr auto kWindow = std::chrono::seconds(10);

    // The URL to hand to the default handler, or why the request is dropped
    // ("only http, https and mailto open outside", "not asked for by a click
    // or key of the user", "more than 3 openings within 10 seconds").
    Result<std::string> admit(std::string_view uri, UserGesture gesture,
                              RateLimit::Clock::time_point now = RateLimit::Clock::now());

  private:
    RateLimit m_recent{kLimit, kWindow};
};

}  // namespace lv::platform
