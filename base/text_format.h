#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace lv {

// A number as JavaScript, JSON and CSS read it, whatever the process's
// locale (GTK adopts the user's, and printf's "%f" then writes "1,5" under
// de_DE): the shortest text that reads back to the same value, with "." as
// the decimal point. Not-a-number and the infinities come out as JavaScript
// writes them.
inline std::string number_text(double v) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-Infinity" : "Infinity";
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, result.ptr);
}

namespace detail {

inline void append_arg(std::string& out, std::string_view v) {
    out += v;
}
inline void append_arg(std::string& out, const char* v) {
    out += v;
}
inline void append_arg(std::string& out, const std::string& v) {
    out += v;
}
inline void append_arg(std::string& out, char v) {
    out += v;
}
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append_arg(std::string& out, T v) {
    out += std::to_string(v);
}
inline void append_arg(std::string& out, double v) {
    out += number_text(v);
}

}  // namespace detail

// Fills each "{}" of `pattern` with the next argument, in order (the standard
// library of our compiler has no std::format yet). Strings go in as they are,
// integers in decimal, floating-point numbers as number_text writes them. Surplus "{}" stay as
// written; surplus arguments are dropped.
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    size_t pos = 0;
    const auto next = [&](const auto& arg) {
        const size_t at = pattern.find("{}", pos);
        if (at == std::string_view::npos)
            return;
        out += pattern.substr(pos, at - pos);
        detail::append_arg(out, arg);
        pos = at + 2;
    };
    (next(args), ...);
    out += pattern.substr(pos);
    return out;
}

}  // namespace lv
