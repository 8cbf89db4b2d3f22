#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace lv::platform::gtk {

// Connects what the shell does with the windows that `webview`'s pages ask
// for (links with target=_blank, window.open, middle clicks on links), by
// the rules of platform/window_openings.h: a window of the shell or a popup
// of the shell, related to its opener, or the desktop's default handler.
// Every webview of the shell gets it.
void handle_new_windows(WebKitWebView* webview);

// For a window that a page opened and that is not shown yet: it prints, so
// it shows now (the user sees what is printed).
void show_page_window_now(WebKitWebView* webview);
// A download started from `webview`: a window that a page opened for it and
// that shows no page of its own closes, as browsers close such an empty tab.
void close_if_left_empty(WebKitWebView* webview);
// The user closes a window that a page opened: its page is asked first
// (beforeunload), and the window closes when it lets go. False for other
// windows.
bool close_page_window_asking(WebKitWebView* webview);

// Hands `url` to the desktop's default handler for its scheme; `webview`
// (or null) names the window that asks, for the log and the portal.
bool open_in_default_handler(WebKitWebView* webview, const std::string& url);

}  // namespace lv::platform::gtk
