#pragma once

// Differences between GTK/WebKitGTK versions, and toolkit calls whose exact
// form depends on the version, are kept here and nowhere else.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

}  // namespace lv::platform::gtk
