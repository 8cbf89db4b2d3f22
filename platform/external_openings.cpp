/*
 * Decides whether a URL that a view wants opened outside may go on. admit() tests scheme, gesture
 * and rate in that order and returns the first refusal, or else the text to open.
 */
#include "platform/external_openings.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/mailto.h"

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
    if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
        !std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) {
        return {};
    }
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

}  // namespace

Result<std::string> ExternalOpenings::admit(std::string_view uri, UserGesture gesture,
                                            RateLimit::Clock::time_point now) {
    const std::string scheme = scheme_of(uri);
    static constexpr std::array<std::string_view, 3> kOutside = {"http", "https", "mailto"};
    if (std::find(kOutside.begin(), kOutside.end(), scheme) == kOutside.end())
        return fail("only http, https and mailto open outside");
    if (gesture == UserGesture::No)
        return fail("not asked for by a click or key of the user");
    // Asked last, so that a request refused for its scheme or gesture never reaches the limiter
    // and cannot use up an opening.
    if (!m_recent.allow(now))
        return fail("more than 3 openings within 10 seconds");
    if (scheme == "mailto")
        return mailto_without_extra_fields(uri);
    return std::string(uri);
}

}  // namespace lv::platform
