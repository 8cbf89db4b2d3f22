#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lv::launch {

// The serialisation of `text` as a URL after the WHATWG URL Standard (scheme
// in lower case; host and path of a non-special scheme keep their case), or
// nothing when it does not parse. Any thread.
std::optional<std::string> serialize_url(std::string_view text);

}  // namespace lv::launch
