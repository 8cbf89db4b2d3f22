// Web applications open help pages, documents and anything outside themselves
// in a new window; users expect their browser (or mail program) to take
// those. The shell shows one page per window, so such requests go to the
// desktop's default handler instead of a window of ours.
#include "platform/gtk/new_window_policy.h"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "base/log.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/window_native.h"

namespace lv::platform::gtk {
namespace {

// Schemes a default handler may have; a file: or custom-scheme URL from a
// page must not start programs on the user's machine.
bool opens_outside(std::string_view uri) {
    GCharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
    if (!scheme)
        return false;
    const std::string_view s(scheme.get());
    return g_ascii_strcasecmp(s.data(), "http") == 0 ||
           g_ascii_strcasecmp(s.data(), "https") == 0 ||
           g_ascii_strcasecmp(s.data(), "mailto") == 0;
}

std::string label_of(WebKitWebView* webview) {
    auto window = window_of(webview);
    return window ? window->label() : std::string("?");
}

void open_outside(WebKitWebView* webview, WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string uri = raw ? raw : "";
    const std::string label = label_of(webview);
    if (!opens_outside(uri)) {
        log::warn("window `" + label + "`: dropped a new-window request for `" + uri +
                  "`: only http, https and mailto open outside");
        return;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(webview));
    GError* raw_error = nullptr;
    // GTK goes through the desktop portal where it should (a sandbox, or
    // GTK_USE_PORTAL), else through the user's default handler for the scheme.
    const bool ok = gtk_show_uri_on_window(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                           uri.c_str(), gtk_get_current_event_time(), &raw_error);
    GErrorPtr error(raw_error);
    if (!ok) {
        log::warn("window `" + label + "`: could not open `" + uri +
                  "` in the default handler: " + (error ? error->message : "unknown error"));
        return;
    }
    log::debug("window `" + label + "`: opened `" + uri + "` in the default handler");
}

gboolean on_decide_policy(WebKitWebView* webview, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // A middle click on a link asks for a new window, as in a browser; any
    // other navigation of the view stays in it (sign-in flows rely on that).
    const bool middle_click =
        type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !middle_click)
        return FALSE;
    open_outside(webview, action);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open, and anything else that asks for a view without a policy
// decision first: no view is created (the page gets null).
GtkWidget* on_create(WebKitWebView* webview, WebKitNavigationAction* action, gpointer) {
    open_outside(webview, action);
    return nullptr;
}

}  // namespace

void open_new_windows_outside(WebKitWebView* webview) {
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(webview, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace lv::platform::gtk
