#pragma once

#include <expected>
#include <string>
#include <utility>

namespace lv {

// A failure that a caller handles. The message is what users or pages see, so
// it is written for them, not for a debugger.
struct Error {
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

}  // namespace lv

// Early return of a failure to the caller, which must itself return a Result
// (of any value type). `LV_TRY(f())` drops the value of a success;
// `LV_TRY_ASSIGN(auto x, f())` declares `x` with it.
#define LV_TRY(expr)                                                   \
    do {                                                               \
        if (auto lv_try_result_ = (expr); !lv_try_result_)             \
            return std::unexpected(std::move(lv_try_result_).error()); \
    } while (false)

#define LV_TRY_CONCAT_INNER(a, b) a##b
#define LV_TRY_CONCAT(a, b) LV_TRY_CONCAT_INNER(a, b)
#define LV_TRY_ASSIGN(decl, expr) LV_TRY_ASSIGN_IMPL(LV_TRY_CONCAT(lv_try_, __LINE__), decl, expr)
#define LV_TRY_ASSIGN_IMPL(tmp, decl, expr)             \
    auto tmp = (expr);                                  \
    if (!tmp)                                           \
        return std::unexpected(std::move(tmp).error()); \
    decl = std::move(*tmp)
