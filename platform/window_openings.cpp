/*
 * Sorts out what becomes of a window or link that a page asks for. The steps do not call one
 * another: admit() draws on one shared rate budget, fate() compares the URL's origin with the one
 * given at construction, admit_window() checks a count that its caller keeps, and outside_url()
 * filters by scheme. After construction only the rate budget changes. An answer of Outside from
 * fate() does not mean that outside_url() will accept the URL.
 */
#include "platform/window_openings.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/mailto.h"
#include "base/text_format.h"
#include "base/url.h"

namespace lv::platform {
namespace {

// The URL's scheme in lower case, or empty when it has none.
std::string scheme_of(std::string_view uri) {
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string scheme(uri.substr(0, colon));
    const auto is_scheme_char = [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    };
    // The first character must be a letter: "1a:b" has no scheme, while "MailTo:x" gives "mailto".
    if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
        !std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) {
        return {};
    }
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

}  // namespace

WindowOpenings::WindowOpenings(std::string trusted_origin)
    : m_trusted_origin(std::move(trusted_origin)) {}

Result<void> WindowOpenings::admit(UserGesture gesture, RateLimit::Clock::time_point now) {
    if (gesture == UserGesture::No)
        return fail("not asked for by a click or key of the user");
    // Tested after the gesture, so that requests without one cannot use up the openings left for
    // real clicks.
    if (!m_recent.allow(now))
        return fail(format("more than {} openings within {} seconds", kLimit, kWindow.count()));
    return {};
}

bool WindowOpenings::is_blank(std::string_view url) {
    return url.empty() || url == "about:blank";
}

NewWindowFate WindowOpenings::fate(std::string_view url, bool popup) const {
    const auto parsed = Url::parse(url);
    // A URL that does not parse goes Outside even when a popup was asked for.
    if (!parsed)
        return NewWindowFate::Outside;
    // A blob: URL of the application's pages (a report it made) has their
    // origin.
    const std::string origin = parsed->origin();
    const bool web = parsed->scheme() == "https" || parsed->scheme() == "http";
    // Without the empty check, a URL whose origin came out empty would match an unset trusted
    // origin.
    if (!m_trusted_origin.empty() && origin == m_trusted_origin)
        return popup ? NewWindowFate::Popup : NewWindowFate::Window;
    if (web && popup)
        return NewWindowFate::Popup;
    return NewWindowFate::Outside;
}

Result<void> WindowOpenings::admit_window(size_t open) {
    // `open` does not include the new window: 19 passes, 20 fails.
    if (open >= kMaxWindows)
        return fail(format("{} windows opened by pages are open already", kMaxWindows));
    return {};
}

Result<std::string> WindowOpenings::outside_url(std::string_view url) {
    const std::string scheme = scheme_of(url);
    static constexpr std::array<std::string_view, 3> kOutside = {"http", "https", "mailto"};
    if (std::find(kOutside.begin(), kOutside.end(), scheme) == kOutside.end())
        return fail("only http, https and mailto open outside");
    if (scheme == "mailto")
        return mailto_without_extra_fields(url);
    return std::string(url);
}

}  // namespace lv::platform
