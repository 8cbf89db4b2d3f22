#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace lv::update {

// A URL held in its parsed form: the WHATWG serialisation of the text (so a
// "{" in the path reads "%7B") and its scheme.
struct ParsedUrl {
    std::string href;
    std::string scheme;  // lower case, without ":"

    friend bool operator==(const ParsedUrl&, const ParsedUrl&) = default;
};

// The one place the updater parses URLs, after the WHATWG URL Standard,
// without a base. The error is the URL parser's message.
Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace lv::update
