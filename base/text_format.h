#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace lv {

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

}  // namespace detail

// Fills each "{}" of `pattern` with the next argument, in order (the standard
// library of our compiler has no std::format yet). Strings go in as they are,
// integers in decimal. Surplus "{}" stay as written; surplus arguments are
// dropped.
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
