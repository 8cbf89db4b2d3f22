/*
 * Looks up the fixed message of an error code in a small compile-time table, from which the
 * header's one-argument fail() fills its message.
 */
#include "base/error.h"

#include <array>
#include <utility>

namespace lv {

std::string_view error_text(ErrorCode code) {
    static constexpr std::array<std::pair<ErrorCode, std::string_view>, 5> kFixed = {{
        {ErrorCode::NotOnMainThread, "not on the main thread"},
        {ErrorCode::EventLoopClosed, "the event loop has been closed"},
        {ErrorCode::WindowNotFound, "window not found"},
        {ErrorCode::WebviewNotFound, "webview not found"},
        {ErrorCode::UnexpectedMenuItemKind, "unexpected menu item kind"},
    }};
    for (const auto& [fixed, text] : kFixed) {
        if (fixed == code)
            return text;
    }
    // Codes outside the table end here, so fail(ErrorCode::Failed) would carry an empty message.
    return {};
}

}  // namespace lv
