// The services of the web application's pages beyond showing them, wired to
// the engine's context and to each webview.
#include "platform/gtk/web_services.h"

#include <glib.h>

#include <chrono>
#include <utility>

#include "base/log.h"
#include "platform/event_loop.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/page_windows.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/window_native.h"

namespace lv::platform {
namespace {

WebServicesSetup& setup() {
    static auto* s = new WebServicesSetup();  // main thread only; lives for the process
    return *s;
}

// The language of the user's locale as spell checkers name it: "de_DE" for
// LANG=de_DE.UTF-8, English for the C locale.
std::string spelling_language() {
    for (const gchar* const* names = g_get_language_names(); *names; ++names) {
        std::string name = *names;
        if (name == "C" || name == "POSIX" || name.find_first_of(".@") != std::string::npos)
            continue;
        return name;
    }
    return "en_US";
}

gboolean on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    gtk::handle_download(download);
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView* webview, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // What the engine cannot show is saved, as a browser does (the engine
    // would drop it): a file served without a type it knows.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
        !webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (webkit_navigation_action_is_user_gesture(action))
            gtk::note_user_gesture(webview);
    }
    return FALSE;  // the engine, or another handler, decides
}

// window.print(). The operation the engine offers prints synchronously: the
// engine expects it to be run before this handler returns, while the page
// waits, and ends the page's printing mode itself when it does. Our dialog
// answers later, so it prints with an operation of its own, whose end
// returns the page to painting (with the engine's, the page would stay in
// printing mode and never paint again).
gboolean on_print(WebKitWebView* webview, WebKitPrintOperation*, gpointer) {
    if (auto window = gtk::window_of(webview)) {
        // A blank window a page opened and wrote into shows what it prints.
        gtk::show_page_window_now(webview);
        const auto operation =
            gtk::GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(webview));
        gtk::run_print_dialog(window->native(), operation.get());
    }
    return TRUE;
}

// Spell checking in the language of the user's locale, for every webview;
// once, whatever the number of calls.
void enable_spell_checking() {
    static bool enabled = false;
    if (std::exchange(enabled, true))
        return;
    const std::string language = spelling_language();
    const gchar* languages[] = {language.c_str(), nullptr};
    WebKitWebContext* context = gtk::web_context();
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, languages);
    log::debug("spell checking in " + language);
}

// Loading the dictionaries holds the main thread for 60 to 110 ms, which the
// engine needs while the first page loads: they load once a page has loaded,
// or after a while when none does. Nobody types into a page before that.
constexpr std::chrono::seconds kSpellCheckingDeadline{10};

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED)
        gtk::settle_open_prompts(webview);
    if (event == WEBKIT_LOAD_FINISHED)
        EventLoop::post(enable_spell_checking);
}

}  // namespace

void set_web_services(WebServicesSetup services) {
    g_return_if_fail(EventLoop::is_main_thread());
    setup() = std::move(services);
}

// Only web origins count: a page of any other scheme (file:, data:, the
// shell's own) has an opaque origin that names nobody.
std::string gtk::origin_of_uri(const char* uri) {
    if (!uri || !(g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://")))
        return {};
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin)
        return {};
    const GCharPtr text(webkit_security_origin_to_string(origin));
    webkit_security_origin_unref(origin);
    return text ? text.get() : "";
}

bool gtk::shows_trusted_origin(WebKitWebView* webview) {
    const std::string trusted = origin_of_uri(setup().trusted_origin.c_str());
    return !trusted.empty() && origin_of_uri(webkit_web_view_get_uri(webview)) == trusted;
}

const WebServicesSetup& gtk::web_services() {
    return setup();
}

void gtk::apply_web_services(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(initialize_notification_permissions), nullptr);
}

void gtk::attach_web_services(const std::shared_ptr<Window>& window) {
    WebKitWebView* webview = window->native().webview;
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    // Calls and meetings in the application need the camera and microphone;
    // the permission prompts decide who gets them.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    // Every window.open() reaches the shell's rules (page_windows.cpp),
    // which want the user's gesture and log what they refuse; the engine
    // would refuse some itself, unseen.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(webview, "show-notification", G_CALLBACK(show_web_notification), nullptr);
    g_signal_connect(webview, "permission-request", G_CALLBACK(decide_permission), nullptr);
    g_signal_connect(webview, "query-permission-state", G_CALLBACK(answer_notification_query),
                     nullptr);
    g_signal_connect(webview, "print", G_CALLBACK(on_print), nullptr);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(webview, "destroy", G_CALLBACK(settle_open_prompts), nullptr);
    static bool deadline_set = false;
    if (!std::exchange(deadline_set, true))
        EventLoop::post_after(kSpellCheckingDeadline, enable_spell_checking);
}

}  // namespace lv::platform
