#pragma once

#include <string>
#include <utility>

#include "base/json.h"

namespace lv::bridge {

// Callers outside bridge/ still name it bridge::Json.
using lv::Json;

// A message between page and shell: JSON text, or raw bytes.
struct Body {
    enum class Kind { JsonText, Raw };
    Kind kind = Kind::JsonText;
    std::string data = "null";  // JSON text or the raw bytes

    Body() = default;
    Body(const Json& value)
        : kind(Kind::JsonText), data(dump(value)) {}  // NOLINT: implicit on purpose
    static Body raw(std::string bytes) {
        Body b;
        b.kind = Kind::Raw;
        b.data = std::move(bytes);
        return b;
    }
    static Body json_text(std::string text) {
        Body b;
        b.data = std::move(text);
        return b;
    }
    bool is_raw() const { return kind == Kind::Raw; }

    // Compact JSON; invalid UTF-8 in strings becomes U+FFFD rather than
    // failing, since every value must reach the page.
    static std::string dump(const Json& value) {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
};

}  // namespace lv::bridge
