// Web applications open help pages, documents and anything outside themselves
// in a new window; users expect their browser (or mail program) to take
// those. The shell shows one page per window, so such requests go to the
// desktop's default handler instead of a window of ours, as far as
// ExternalOpenings lets them.
#include "platform/gtk/new_window_policy.h"

#include <gtk/gtk.h>

#include <string>

#include "base/log.h"
#include "platform/external_openings.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/window_native.h"

namespace lv::platform::gtk {
namespace {

std::string label_of(WebKitWebView* webview) {
    auto window = window_of(webview);
    return window ? window->label() : std::string("?");
}

void open_outside(WebKitWebView* webview, WebKitNavigationAction* action,
                  ExternalOpenings& openings) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string requested = raw ? raw : "";
    const std::string label = label_of(webview);
    const auto admitted = openings.admit(requested, webkit_navigation_action_is_user_gesture(action)
                                                        ? UserGesture::Yes
                                                        : UserGesture::No);
    if (!admitted) {
        log::warn("window `" + label + "`: dropped a new-window request for `" + requested +
                  "`: " + admitted.error().message);
        return;
    }
    const std::string& uri = *admitted;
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
                          WebKitPolicyDecisionType type, gpointer data) {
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
    open_outside(webview, action, *static_cast<ExternalOpenings*>(data));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open, and anything else that asks for a view without a policy
// decision first: no view is created (the page gets null).
GtkWidget* on_create(WebKitWebView* webview, WebKitNavigationAction* action, gpointer data) {
    open_outside(webview, action, *static_cast<ExternalOpenings*>(data));
    return nullptr;
}

}  // namespace

void open_new_windows_outside(WebKitWebView* webview) {
    // The view owns the count; both handlers see the same one.
    auto* openings = new ExternalOpenings;
    g_object_set_data_full(G_OBJECT(webview), "lv-new-window-openings", openings,
                           [](gpointer p) { delete static_cast<ExternalOpenings*>(p); });
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), openings);
    g_signal_connect(webview, "create", G_CALLBACK(on_create), openings);
}

}  // namespace lv::platform::gtk
