#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/web_services.h"
#include "platform/window.h"

namespace lv::platform::gtk {

// The services set with set_web_services() (defaults when none were set).
const WebServicesSetup& web_services();

// At the making of the web context: downloads, notification permissions,
// spelling.
void apply_web_services(WebKitWebContext* context);
// For each window's webview: notifications, permission prompts, printing,
// the user gestures that downloads are counted by, and spell checking (once
// the first page has loaded).
void attach_web_services(const std::shared_ptr<Window>& window);

using SecurityOriginPtr =
    std::unique_ptr<WebKitSecurityOrigin, GReleaser<webkit_security_origin_unref>>;

// The origin ("https://host:port") of `uri`, empty when it has none.
std::string origin_of_uri(const char* uri);
// Whether `webview` shows a page of the application's own origin.
bool shows_trusted_origin(WebKitWebView* webview);

// The parts, one file each.
void handle_download(WebKitDownload* download);
void note_user_gesture(WebKitWebView* webview);
void initialize_notification_permissions(WebKitWebContext* context);
gboolean show_web_notification(WebKitWebView* webview, WebKitNotification* notification);
// Whether pages of `origin` may show notifications: the application's own
// origin, when a notification server was there at start.
bool may_notify(WebKitSecurityOrigin* origin);
// navigator.permissions.query({name: "notifications"}) as may_notify says.
gboolean answer_notification_query(WebKitWebView* webview, WebKitPermissionStateQuery* query);
gboolean decide_permission(WebKitWebView* webview, WebKitPermissionRequest* request);
// Settles the prompts still open for `webview`'s page as denied.
void settle_open_prompts(WebKitWebView* webview);
// Forgets the user's answers to permission prompts.
void forget_permission_answers();
// The print dialog for `operation`; one at a time per window.
void run_print_dialog(Window::Native& n, WebKitPrintOperation* operation);

}  // namespace lv::platform::gtk
