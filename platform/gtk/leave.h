#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "platform/window.h"

namespace lv::platform::gtk {

// Webview::ask_to_leave for `window`'s webview.
void ask_to_leave(const std::shared_ptr<Window>& window, std::function<void(bool leave)> answer);
// The engine closes `webview` because its page let it go: true when a
// question was waiting for that (it is answered now).
bool answer_leave_question(WebKitWebView* webview);
// The dialog of a page's beforeunload while a question waits for it: ours,
// whose answer we know; the engine's own at any other time.
void handle_leave_dialogs(WebKitWebView* webview);

}  // namespace lv::platform::gtk
