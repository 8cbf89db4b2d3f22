#pragma once

// Differences between GTK/WebKitGTK versions, and toolkit calls whose exact
// form depends on the version, are kept here and nowhere else.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "platform/types.h"

namespace lv::platform::gtk {

void register_script_message_handler(WebKitUserContentManager* manager, const char* name);
void evaluate_javascript(WebKitWebView* webview, std::string_view script);
// Raises the window and gives it the keyboard focus, ahead of other
// applications.
void present_with_focus(GtkWindow* window);
GdkMonitor* monitor_of(GtkWidget* widget);
Monitor describe(GdkMonitor* monitor);

// The time stamp for a request made outside of an input event's handler.
guint32 request_time(GtkWidget* widget);
// The theme the toolkit's settings ask for (a dark variant preferred, or a
// theme whose name says dark).
Theme settings_theme();
// Asks every window for `theme`; null restores the setting found at start.
void set_preferred_theme(std::optional<Theme> theme);

}  // namespace lv::platform::gtk
