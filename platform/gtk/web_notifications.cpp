// The page's Notification API on the desktop's notification server. Only the
// application's own origin may notify; activating a notification runs the
// page's click handler and brings its window back.
#include <webkit2/webkit2.h>

#include "base/log.h"
#include "platform/activation.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_services.h"
#include "platform/gtk/window_native.h"
#include "platform/notifications.h"

namespace lv::platform {
namespace {

void bring_back(WebKitWebView* webview, const std::string& token) {
    auto window = gtk::window_of(webview);
    if (!window)
        return;
    if (!token.empty())
        set_activation_token(token);
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

// What the application's origin was told at start: granted, unless no
// server can show its notifications.
bool& granted_at_start() {
    static bool granted = false;
    return granted;
}

// The origin of a page of the application's own, by the engine's word.
bool is_trusted(WebKitSecurityOrigin* origin) {
    if (!origin)
        return false;
    const gtk::GCharPtr text(webkit_security_origin_to_string(origin));
    const std::string trusted = gtk::origin_of_uri(gtk::web_services().trusted_origin.c_str());
    return text && !trusted.empty() && text.get() == trusted;
}

}  // namespace

bool gtk::may_notify(WebKitSecurityOrigin* origin) {
    return granted_at_start() && is_trusted(origin);
}

gboolean gtk::answer_notification_query(WebKitWebView*, WebKitPermissionStateQuery* query) {
    if (g_strcmp0(webkit_permission_state_query_get_name(query), "notifications") != 0)
        return FALSE;  // the engine's own answer
    const bool granted = may_notify(webkit_permission_state_query_get_security_origin(query));
    webkit_permission_state_query_finish(
        query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

void gtk::initialize_notification_permissions(WebKitWebContext* context) {
    // Only an origin with a scheme and host can be named to the engine.
    const std::string trusted = origin_of_uri(web_services().trusted_origin.c_str());
    if (trusted.empty())
        return;
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(trusted.c_str());
    if (!origin)
        return;
    GList* list = g_list_append(nullptr, origin);
    // Without a server a notification could only vanish; the page is told
    // at once instead, as the web platform allows (its error event).
    static bool told = false;
    const bool available = notification_server_available();
    granted_at_start() = available;
    if (available) {
        webkit_web_context_initialize_notification_permissions(context, list, nullptr);
    } else {
        if (!std::exchange(told, true))
            log::warn("no notification server on the session bus: the page's notifications fail");
        webkit_web_context_initialize_notification_permissions(context, nullptr, list);
    }
    g_list_free(list);
    webkit_security_origin_unref(origin);
}

gboolean gtk::show_web_notification(WebKitWebView* webview, WebKitNotification* notification) {
    if (!gtk::shows_trusted_origin(webview)) {
        log::warn("dropped a notification of a page of another origin");
        return TRUE;
    }
    const char* tag = webkit_notification_get_tag(notification);
    Notification shown{.title = webkit_notification_get_title(notification),
                       .body = webkit_notification_get_body(notification),
                       .tag = tag ? tag : "",
                       .actions = {{"default", "Open"}}};
    auto kept = gtk::GObjectPtr<WebKitNotification>::retain(notification);
    auto view = gtk::GObjectPtr<WebKitWebView>::retain(webview);
    const uint64_t handle = show_notification(
        shown, {.activated =
                    [kept, view](const std::string&, const std::string& token) {
                        webkit_notification_clicked(kept.get());
                        bring_back(view.get(), token);
                    },
                .closed = [kept] { webkit_notification_close(kept.get()); },
                .failed =
                    [](const std::string& why) {
                        static bool told = false;
                        if (!std::exchange(told, true))
                            log::warn("a notification of the page was not shown: " + why);
                    }});
    // The page closed it (notification.close()).
    g_signal_connect_data(notification, "closed",
                          G_CALLBACK(+[](WebKitNotification*, gpointer data) {
                              close_notification(reinterpret_cast<uintptr_t>(data));
                          }),
                          reinterpret_cast<gpointer>(static_cast<uintptr_t>(handle)), nullptr,
                          static_cast<GConnectFlags>(0));
    return TRUE;
}

}  // namespace lv::platform
