// What a page may use of the user's devices and data: the application's own
// origin asks the user once per kind, and the answer is kept; every other
// origin is denied without a prompt.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/log.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_services.h"
#include "platform/gtk/window_native.h"
#include "platform/permission_store.h"

namespace lv::platform {
namespace {

// Answers a page's permission requests, from kept answers where it can and from a dialog where it
// can't. decide_permission() is the way in: notifications are settled on the spot, other requests
// are sorted into kinds, checked against the page's origin and the store, and only then put to the
// user. An open question lives in a list attached to its webview, so it outlasts the call that
// raised it; on_response() finds it again by its dialog. A question leaves that list before its
// request is settled, either by on_response() or by settle_open_prompts(), which denies whatever
// is still open.
constexpr const char* kPromptsKey = "lv-permission-prompts";

PermissionStore& store() {
    // Built on first use from the configured path and never deleted, so web_services() has to be
    // set up before the first request arrives.
    static auto* s = new PermissionStore(gtk::web_services().permissions_file);
    return *s;
}

// A question on screen: the request stays pending until it is answered or
// its page goes away.
struct Prompt {
    // Holds a reference, because the answer comes long after the signal that delivered the request
    // has returned.
    gtk::GObjectPtr<WebKitPermissionRequest> request;
    std::vector<PermissionKind> kinds;
    std::string origin;
    // Not owned here: whoever takes the prompt off the list also destroys the dialog.
    GtkWidget* dialog = nullptr;
};
using Prompts = std::vector<std::unique_ptr<Prompt>>;

// Makes the list on first use and ties it to the webview, which frees it along with itself.
Prompts& prompts_of(WebKitWebView* webview) {
    auto* prompts = static_cast<Prompts*>(g_object_get_data(G_OBJECT(webview), kPromptsKey));
    if (!prompts) {
        prompts = new Prompts();
        g_object_set_data_full(G_OBJECT(webview), kPromptsKey, prompts,
                               [](gpointer p) { delete static_cast<Prompts*>(p); });
    }
    return *prompts;
}

// An empty result means the request is of no kind handled here, and decide_permission() then
// leaves it to the engine. Only a camera and microphone request gives two kinds, always camera
// first.
std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media))
            return {PermissionKind::Screen};
        std::vector<PermissionKind> kinds;
        if (webkit_user_media_permission_is_for_video_device(media))
            kinds.push_back(PermissionKind::Camera);
        if (webkit_user_media_permission_is_for_audio_device(media))
            kinds.push_back(PermissionKind::Microphone);
        return kinds;
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return {PermissionKind::Location};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return {PermissionKind::Clipboard};
    return {};
}

// Needs at least one kind. Clipboard is the fallback, so a new PermissionKind needs its own branch
// or its dialog would ask about the clipboard.
std::string question(const std::string& origin, const std::vector<PermissionKind>& kinds) {
    const auto has = [&](PermissionKind k) {
        return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
    };
    std::string what;
    if (has(PermissionKind::Camera) && has(PermissionKind::Microphone))
        what = "use your camera and microphone";
    else if (has(PermissionKind::Camera))
        what = "use your camera";
    else if (has(PermissionKind::Microphone))
        what = "use your microphone";
    else if (has(PermissionKind::Screen))
        what = "share your screen";
    else if (has(PermissionKind::Location))
        what = "know your location";
    else
        what = "read your clipboard";
    return origin + " wants to " + what;
}

void settle(Prompt& prompt, bool allowed) {
    if (allowed)
        webkit_permission_request_allow(prompt.request.get());
    else
        webkit_permission_request_deny(prompt.request.get());
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* webview = static_cast<WebKitWebView*>(data);
    auto& prompts = prompts_of(webview);
    const auto it = std::find_if(prompts.begin(), prompts.end(),
                                 [&](const auto& p) { return p->dialog == GTK_WIDGET(dialog); });
    if (it == prompts.end())
        return;
    // Taken off the list before anything is answered, so a second response from the same dialog
    // finds no prompt and can't settle the request twice.
    auto prompt = std::move(*it);
    prompts.erase(it);
    // Closing the dialog answers nothing: the page is denied this time and
    // the user is asked again next time.
    const bool answered = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
    const bool allowed = response == GTK_RESPONSE_ACCEPT;
    if (answered) {
        // One click answers each kind by itself: after allowing camera and microphone together, a
        // later request for the camera alone is allowed without a dialog.
        for (const auto kind : prompt->kinds)
            store().remember(prompt->origin, kind, allowed);
    }
    settle(*prompt, allowed);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void ask(WebKitWebView* webview, std::unique_ptr<Prompt> prompt) {
    auto window = gtk::window_of(webview);
    GtkWindow* parent = window ? window->native().window : nullptr;
    // The text goes in through "%s" because it contains the page's origin, where a percent sign
    // must not be read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                               question(prompt->origin, prompt->kinds).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Permission request");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Block", GTK_RESPONSE_REJECT, "_Allow",
                           GTK_RESPONSE_ACCEPT, nullptr);
    // No answer by a stray Enter: the safe one is the default.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    prompt->dialog = dialog;
    // The handler gets the webview as a bare pointer, so the dialog must not outlive it.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), webview);
    prompts_of(webview).push_back(std::move(prompt));
    gtk_widget_show(dialog);
}

}  // namespace

gboolean gtk::decide_permission(WebKitWebView* webview, WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        // Notification.requestPermission(): the application's origin has it
        // without a prompt, as it had from the start; no other may.
        const std::string origin = origin_of_uri(webkit_web_view_get_uri(webview));
        // A page without an origin gives null here, which denies it without calling may_notify().
        const SecurityOriginPtr asking(
            origin.empty() ? nullptr : webkit_security_origin_new_for_uri(origin.c_str()));
        const bool allowed = asking && may_notify(asking.get());
        if (allowed)
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        log::info(std::string(allowed ? "allowed" : "denied") + " notifications to " +
                  (origin.empty() ? "a page without an origin" : origin));
        return TRUE;
    }
    const auto kinds = kinds_of(request);
    if (kinds.empty())
        return FALSE;  // the engine's own answer: denied
    const std::string origin = origin_of_uri(webkit_web_view_get_uri(webview));
    // Comes before the store is read, so a kept answer can't let another origin in.
    if (!shows_trusted_origin(webview)) {
        log::info("denied " + std::string(permission_name(kinds.front())) + " to " + origin);
        webkit_permission_request_deny(request);
        return TRUE;
    }
    bool all_allowed = true;
    for (const auto kind : kinds) {
        const auto answer = store().answer(origin, kind);
        // One denied kind denies the whole request, since it can't be granted in part. A kind
        // without an answer matches neither false here nor true below.
        if (answer == false) {
            log::info("kept answer: " + std::string(permission_name(kind)) + " denied to " +
                      origin);
            webkit_permission_request_deny(request);
            return TRUE;
        }
        all_allowed = all_allowed && answer == true;
    }
    // With the camera allowed and the microphone never asked, this is false: the dialog asks for
    // both, and its answer replaces the camera's.
    if (all_allowed) {
        log::info("kept answer: " + std::string(permission_name(kinds.front())) + " allowed to " +
                  origin);
        webkit_permission_request_allow(request);
        return TRUE;
    }
    // One question per kind at a time: a page that asks again meanwhile is
    // denied, so it cannot stack dialogs.
    for (const auto& open : prompts_of(webview)) {
        // Compares whole lists, which works because kinds_of() keeps a fixed order. Camera alone
        // counts as a different question from camera with microphone.
        if (open->kinds == kinds) {
            webkit_permission_request_deny(request);
            return TRUE;
        }
    }
    ask(webview, std::make_unique<Prompt>(
                     Prompt{.request = gtk::GObjectPtr<WebKitPermissionRequest>::retain(request),
                            .kinds = kinds,
                            .origin = origin}));
    return TRUE;
}

// Denies without remembering, so the user is asked again next time. It reads the list directly to
// avoid creating one for a webview that never asked.
void gtk::settle_open_prompts(WebKitWebView* webview) {
    auto* prompts = static_cast<Prompts*>(g_object_get_data(G_OBJECT(webview), kPromptsKey));
    if (!prompts)
        return;
    // Emptied first, so on_response() would find nothing if it ran while the dialogs are being
    // destroyed.
    auto open = std::move(*prompts);
    prompts->clear();
    for (auto& prompt : open) {
        settle(*prompt, false);
        gtk_widget_destroy(prompt->dialog);
    }
}

// Dialogs already open are left alone, and an answer given in one afterwards is kept as usual.
void gtk::forget_permission_answers() {
    store().forget_all();
}

}  // namespace lv::platform
