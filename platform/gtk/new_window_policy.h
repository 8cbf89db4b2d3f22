#pragma once

#include <webkit2/webkit2.h>

namespace lv::platform::gtk {

// Requests for a new window (a link with target=_blank, window.open, a
// middle click on a link) open in the user's default handler when their URL
// is http, https or mailto, they come from a real click or key of the user,
// and the view has opened fewer than 3 within the last 10 seconds; mailto
// URLs keep only to, cc, bcc, subject and body. Anything else is dropped and
// logged. The view itself never gets a second window, and its own
// navigations stay in it.
void open_new_windows_outside(WebKitWebView* webview);

}  // namespace lv::platform::gtk
