#include "base/json.h"

#include <algorithm>
#include <optional>

namespace lv {
namespace {

// Where the text first nests arrays and objects deeper than `limit`, found
// without parsing it. Outside strings the scan sees the same brackets as the
// parser does (up to the parser's first error, where parsing ends anyway), so
// nothing the parser accepts is deeper than the scan says.
std::optional<size_t> too_deep_at(std::string_view text, size_t limit) {
    size_t depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '"':
                // Skip the string, escapes included.
                for (++i; i < text.size() && text[i] != '"'; ++i) {
                    if (text[i] == '\\')
                        ++i;
                }
                break;
            case '[':
            case '{':
                if (++depth > limit)
                    return i;
                break;
            case ']':
            case '}':
                if (depth > 0)
                    --depth;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> json_bounds_error(std::string_view text, JsonBounds bounds) {
    if (text.size() > bounds.max_bytes)
        return "JSON text is larger than " + std::to_string(bounds.max_bytes) + " bytes";
    if (const auto at = too_deep_at(text, bounds.max_depth)) {
        const auto before = text.substr(0, *at);
        const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
        const auto line_start = before.rfind('\n');
        const size_t column = *at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
        return "parse error at line " + std::to_string(line) + ", column " +
               std::to_string(column) + ": arrays and objects nested deeper than " +
               std::to_string(bounds.max_depth) + " levels";
    }
    return std::nullopt;
}

Result<Json> parse_json_within(std::string_view text, JsonBounds bounds) {
    if (auto error = json_bounds_error(text, bounds))
        return fail(std::move(*error));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        return fail(json_error_message(e));
    }
}

std::string json_error_message(const std::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        const auto end = text.find("] ");
        if (end != std::string_view::npos)
            text.remove_prefix(end + 2);
    }
    return std::string(text);
}

}  // namespace lv
