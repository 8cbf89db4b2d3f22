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
