#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/regexp.h"

namespace lv {

// The parts of a URL pattern or of a URL given one by one; absent parts are
// left to their defaults (or taken from `base_url`).
struct UrlPatternInit {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
        base_url;
};

struct UrlPatternOptions {
    // Compares pathname, search and hash without regard to case.
    bool ignore_case = false;
};

// What one component matched: its input and the value of each group (nothing
// for a group that took no part).
struct UrlPatternComponentResult {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// A pattern of the WHATWG URL Pattern Standard, such as
// "https://*.example.com/app/:page" or {pathname: "/books/:id(\\d+)"}.
// Patterns are compiled once; matching is thread-safe. The regular
// expressions of a pattern are those of base/regexp.h: ECMAScript syntax with
// the "v" flag.
class UrlPattern {
  public:
    using Input = std::variant<std::string, UrlPatternInit>;

    // From a pattern text, relative ones resolved against `base_url`. Fails
    // (with a message) on a malformed pattern or a relative one without base.
    static Result<UrlPattern> create(std::string_view pattern,
                                     std::optional<std::string_view> base_url = std::nullopt,
                                     UrlPatternOptions options = {});
    static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

    // Whether `input` (a URL text resolved against `base_url`, or parts)
    // matches. Fails only where the standard throws: parts together with a
    // base URL.
    Result<bool> test(const Input& input,
                      std::optional<std::string_view> base_url = std::nullopt) const;
    // The match with its groups, or nothing.
    Result<std::optional<UrlPatternResult>> exec(
        const Input& input, std::optional<std::string_view> base_url = std::nullopt) const;

    // The normalised pattern text of each component.
    const std::string& protocol() const { return m_components[0].pattern; }
    const std::string& username() const { return m_components[1].pattern; }
    const std::string& password() const { return m_components[2].pattern; }
    const std::string& hostname() const { return m_components[3].pattern; }
    const std::string& port() const { return m_components[4].pattern; }
    const std::string& pathname() const { return m_components[5].pattern; }
    const std::string& search() const { return m_components[6].pattern; }
    const std::string& hash() const { return m_components[7].pattern; }
    // Whether some component holds a regular expression group of its own.
    bool has_regexp_groups() const;

    struct Component {
        std::string pattern;
        Regexp regexp;
        std::vector<std::string> group_names;
        bool has_regexp_groups = false;
    };

  private:
    explicit UrlPattern(std::vector<Component> components) : m_components(std::move(components)) {}
    std::vector<Component> m_components;  // protocol to hash, in that order
};

}  // namespace lv
