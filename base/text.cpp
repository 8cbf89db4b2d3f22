/*
 * Byte-wise helpers that allocate nothing; the trims return views into the caller's characters, so
 * a result lives only as long as those do.
 */
#include "base/text.h"

namespace lv {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // For example 'B' gives 'B' - 'A' + 10 = 11.
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trim_start(std::string_view s, std::string_view chars) {
    const auto begin = s.find_first_not_of(chars);
    return begin == std::string_view::npos ? std::string_view() : s.substr(begin);
}

std::string_view trim_end(std::string_view s, std::string_view chars) {
    const auto end = s.find_last_not_of(chars);
    // The index found is the last character kept, hence the + 1.
    return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

}  // namespace lv
