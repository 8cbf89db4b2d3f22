#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace lv {

// JSON values keep their members in the order they were written, as the
// wire formats we speak fix it.
using Json = nlohmann::ordered_json;

// How much JSON text from someone we do not trust (a page, a server) may hold
// before it is parsed: nothing read past these bounds is built, and no tree is
// deep enough for the JSON library's recursive copy, comparison or
// serialisation to matter on a thread's stack.
struct JsonBounds {
    size_t max_bytes;
    size_t max_depth;  // nested arrays and objects
};

// Why `text` breaks `bounds`, or nothing when it keeps them (checked without
// parsing it).
std::optional<std::string> json_bounds_error(std::string_view text, JsonBounds bounds);

// Parses `text` within `bounds`. The error text is the JSON reader's message,
// or says which bound the text broke (with the reader's "line L, column C"
// form for the depth).
Result<Json> parse_json_within(std::string_view text, JsonBounds bounds);

// The JSON reader's message for one of its exceptions, without the library's
// "[json.exception.…] " prefix.
std::string json_error_message(const std::exception& e);

}  // namespace lv
