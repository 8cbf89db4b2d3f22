#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lv::platform::gtk {

// The script-message channel `ipc` of one webview: `window.ipc.postMessage(s)`
// in the main frame's page, arriving as "script-message-received::ipc" on
// `manager` together with the URL of the document that sent it.
//
// WebKitGTK 4.1 tells a message handler nothing about the sender: no frame,
// no origin, and webkit_web_view_get_uri() is the URL the view is loading,
// which changes as soon as a navigation starts while the old page still runs.
// So the handler is registered in a script world of its own, which page
// scripts cannot enter, and a relay script runs there in every main-frame
// document. The page's `window.ipc.postMessage` hands the text to that
// document's relay through a DOM event whose type is a secret of this webview;
// the relay posts it prefixed with `document.URL`, read through its world's
// own bindings, which page code cannot replace. A document therefore only
// ever speaks for itself: a page that is navigating away reports its own URL,
// and a subframe, where no relay runs, cannot post at all.
//
// (Tracking a per-document nonce against committed loads was the other
// candidate; it races with process swaps, because the old and the new page
// may live in different web processes whose messages are not ordered against
// load events.)
//
// Pre: main thread, before the webview is created. Returns the main-world
// script that defines `window.ipc`; it must run before any other script that
// uses it.
std::string install_message_channel(WebKitUserContentManager* manager, size_t max_message_chars);

struct RelayedMessage {
    std::string_view page_url;
    std::string_view text;
};

// Splits what the relay posted; nothing when it did not come from the relay.
std::optional<RelayedMessage> read_relayed_message(std::string_view posted);

}  // namespace lv::platform::gtk
