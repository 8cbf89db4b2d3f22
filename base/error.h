#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace lv {

// What kind of failure an Error is, for callers that tell failures apart:
// they compare codes, never messages. Most failures are only reported and
// carry Failed.
enum class ErrorCode {
    Failed,
    // Every operation on the toolkit's objects
    NotOnMainThread,
    EventLoopClosed,
    WindowNotFound,
    WebviewNotFound,
    // Menus
    UnexpectedMenuItemKind,
    // The updater
    NoEndpoints,
    NoRelease,
    InstallPathUnknown,
    PlatformMissing,
    FallbackPlatformsMissing,
    DownloadFailed,
    SignatureText,
    HeaderNameInvalid,
    HeaderValueInvalid,
    DateFormat,
    InsecureEndpoint,
    ManifestInvalid,
    UrlInvalid,
    Transport,
    IoFailure,
    Base64Invalid,
    SignatureInvalid,
    ShellError,
};

// The fixed text of a code whose failures all read the same ("window not
// found"); empty for codes whose message carries a detail.
std::string_view error_text(ErrorCode code);

// A failure that a caller handles. The message is what users or pages see, so
// it is written for them, not for a debugger.
struct Error {
    std::string message;
    ErrorCode code = ErrorCode::Failed;

    // The same message under another code: a component's failure as the
    // caller classifies it.
    Error as(ErrorCode other) const& { return Error{message, other}; }
    Error as(ErrorCode other) && { return Error{std::move(message), other}; }

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}
inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
    return std::unexpected(Error{std::move(message), code});
}
// A code with a fixed text (see error_text).
inline std::unexpected<Error> fail(ErrorCode code) {
    return std::unexpected(Error{std::string(error_text(code)), code});
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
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
