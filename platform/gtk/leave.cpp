// Asking a page whether it may go before the program quits: the engine runs
// its beforeunload handlers (webkit_web_view_try_close) and closes the view
// when they let it go; where one asks the user, our dialog takes the answer,
// because the engine's own tells nobody when the user chose to stay.
#include "platform/gtk/leave.h"

#include <gtk/gtk.h>

#include <chrono>
#include <utility>

#include "base/log.h"
#include "platform/event_loop.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/window_native.h"
#include "platform/menu.h"

namespace lv::platform::gtk {
namespace {

constexpr const char* kQuestionKey = "lv-leave-question";
// A page whose process does not answer cannot keep the user from quitting.
constexpr auto kLeaveDeadline = std::chrono::seconds(10);

struct Question {
    std::function<void(bool)> answer;
    uint64_t id = 0;
    bool asking_user = false;
    // A question whose webview goes away lets it go.
    ~Question() {
        if (answer)
            EventLoop::post([answer = std::move(answer)] { answer(true); });
    }
};

Question* question_of(WebKitWebView* webview) {
    return static_cast<Question*>(g_object_get_data(G_OBJECT(webview), kQuestionKey));
}

void settle(WebKitWebView* webview, bool leave) {
    auto* question = question_of(webview);
    if (!question)
        return;
    auto answer = std::exchange(question->answer, nullptr);
    g_object_set_data(G_OBJECT(webview), kQuestionKey, nullptr);
    if (answer)
        answer(leave);
}

using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, GReleaser<webkit_script_dialog_unref>>;

// What our dialog answers for: the page's question to the engine.
struct Asking {
    GObjectPtr<WebKitWebView> webview;
    ScriptDialogPtr dialog;
};

void on_leave_response(GtkDialog* box, gint response, gpointer data) {
    std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
    const bool leave = response == GTK_RESPONSE_ACCEPT;
    webkit_script_dialog_confirm_set_confirmed(asking->dialog.get(), leave);
    webkit_script_dialog_close(asking->dialog.get());
    gtk_widget_destroy(GTK_WIDGET(box));
    if (auto window = window_of(asking->webview.get())) {
        log::info("window `" + window->label() + "`: the user chose to " +
                  (leave ? "leave the page" : "stay on the page"));
    }
    settle(asking->webview.get(), leave);
}

gboolean on_script_dialog(WebKitWebView* webview, WebKitScriptDialog* dialog, gpointer) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        return FALSE;
    auto* question = question_of(webview);
    auto window = window_of(webview);
    if (!question || question->asking_user || !window)
        return FALSE;
    question->asking_user = true;
    // The user sees the page that asks, also when it was closed to the tray.
    (void)window->unminimize();
    (void)window->show();
    GtkWidget* box = gtk_message_dialog_new(
        window->native().window,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", "Leave this page?");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(box), "%s",
        (application_name() + " is quitting. Changes you made on the page may not be saved.")
            .c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Leave page?");
    gtk_dialog_add_buttons(GTK_DIALOG(box), "_Stay on Page", GTK_RESPONSE_REJECT, "_Leave Page",
                           GTK_RESPONSE_ACCEPT, nullptr);
    // A stray Enter keeps the user's work.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_REJECT);
    auto* asking = new Asking{GObjectPtr<WebKitWebView>::retain(webview),
                              ScriptDialogPtr(webkit_script_dialog_ref(dialog))};
    g_signal_connect(box, "response", G_CALLBACK(on_leave_response), asking);
    gtk_widget_show(box);
    log::debug("window `" + window->label() + "`: the page asks before it goes");
    return TRUE;
}

}  // namespace

void ask_to_leave(const std::shared_ptr<Window>& window, std::function<void(bool leave)> answer) {
    WebKitWebView* webview = window->native().webview;
    if (!webview || !window->alive()) {
        answer(true);
        return;
    }
    // An earlier question gives way to this one.
    settle(webview, false);
    static uint64_t last_id = 0;
    const uint64_t id = ++last_id;
    g_object_set_data_full(G_OBJECT(webview), kQuestionKey,
                           new Question{.answer = std::move(answer), .id = id},
                           [](gpointer p) { delete static_cast<Question*>(p); });
    if (!webkit_web_view_get_is_web_process_responsive(webview)) {
        settle(webview, true);
        return;
    }
    EventLoop::post_after(kLeaveDeadline, [weak = std::weak_ptr<Window>(window), id] {
        auto w = weak.lock();
        WebKitWebView* view = w && w->alive() ? w->native().webview : nullptr;
        auto* question = view ? question_of(view) : nullptr;
        if (!question || question->id != id || question->asking_user)
            return;
        log::warn("window `" + w->label() + "`: the page did not answer whether it may go");
        settle(view, true);
    });
    // May close the view at once (a page without a live process).
    webkit_web_view_try_close(webview);
}

bool answer_leave_question(WebKitWebView* webview) {
    if (!question_of(webview))
        return false;
    settle(webview, true);
    return true;
}

void handle_leave_dialogs(WebKitWebView* webview) {
    g_signal_connect(webview, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace lv::platform::gtk
