// The webview of a window: the page, its process, its bounds and printing.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/leave.h"
#include "platform/gtk/web_services.h"
#include "platform/gtk/window_native.h"

namespace lv::platform {
namespace {

// A print job between the dialog and the printer: owns the operation until
// the dialog is answered.
struct PrintJob {
    // The job's own reference: Webview::print gives up its reference when it returns, while the
    // dialog is still open.
    gtk::GObjectPtr<WebKitPrintOperation> operation;
    // Weak, so that an open dialog does not keep a closed window alive.
    std::weak_ptr<Window> window;
    // Runs when the dialog's response handler is freed, whether the user printed, cancelled or the
    // dialog went with its parent. The flag set in run_print_dialog is therefore cleared on each
    // of these ways out; a window that is gone has no flag to clear.
    ~PrintJob() {
        if (auto w = window.lock())
            w->native().printing = false;
    }
};

// Operations between the user's "Print" and their end. The engine keeps the
// page in its printing mode, where it paints nothing new, until the
// operation it printed with says it has finished: dropped earlier, the view
// would never paint again.
std::vector<gtk::GObjectPtr<WebKitPrintOperation>>& printing() {
    // Never deleted, so no static destructor releases operations while the process exits.
    static auto* operations = new std::vector<gtk::GObjectPtr<WebKitPrintOperation>>();
    return *operations;  // main thread only; lives for the process
}

// Starts the operation and keeps it in printing() until it has finished. The list needs its own
// reference because the PrintJob, and the reference in it, goes with the dialog as soon as
// on_print_response is done.
void print_until_finished(WebKitPrintOperation* operation) {
    printing().push_back(gtk::GObjectPtr<WebKitPrintOperation>::retain(operation));
    // Connected before the print starts, so that the end cannot be missed.
    g_signal_connect(
        operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* finished, gpointer) {
            // Released from the loop: the engine still uses it
            // while it tells of the end.
            auto kept = gtk::GObjectPtr<WebKitPrintOperation>::retain(finished);
            // Only the finished operation leaves the list; those of other windows may still be
            // under way. After this `kept` holds a reference until the loop drops the empty task.
            std::erase_if(printing(), [&](const auto& o) { return o.get() == finished; });
            EventLoop::post([kept = std::move(kept)] {});
        }),
        nullptr);
    webkit_print_operation_print(operation);
}

// Only OK prints; any other response just closes the dialog. Destroying the dialog also frees
// `job`, so that has to stay the last step.
void on_print_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (response == GTK_RESPONSE_OK) {
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        const auto settings = gtk::GObjectPtr<GtkPrintSettings>::adopt(
            gtk_print_unix_dialog_get_settings(unix_dialog));  // transfer full
        // The operation takes settings and a page setup but no GtkPrinter, so the chosen printer
        // travels as a name inside the settings. With none selected the settings go on as they
        // are.
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog)) {
            gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
        }
        webkit_print_operation_set_print_settings(job->operation.get(), settings.get());
        webkit_print_operation_set_page_setup(job->operation.get(),
                                              gtk_print_unix_dialog_get_page_setup(unix_dialog));
        print_until_finished(job->operation.get());
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

Result<void> Webview::navigate(std::string_view url) {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    // A string_view need not end in a null character; the std::string copy supplies it. The load
    // goes on after the return, so success only means that it was started.
    webkit_web_view_load_uri(n.webview, std::string(url).c_str());
    return {};
}

Result<void> Webview::load_html(std::string_view html, std::string_view url) {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    const std::string base(url);
    // `base` is given twice: as the page's own address, which url() then reports, and as the base
    // that relative links in the HTML resolve against.
    webkit_web_view_load_alternate_html(n.webview, std::string(html).c_str(), base.c_str(),
                                        base.c_str());
    return {};
}

// Empty both without a live webview and before a first load has given the view an address.
std::string Webview::url() const {
    auto& n = *m_window.m_native;
    if (!gtk::webview_guard(n))
        return {};
    const char* u = webkit_web_view_get_uri(n.webview);
    return u ? u : "";
}

// The script's result and its exceptions are not passed back: success means that the script was
// handed to the engine.
Result<void> Webview::evaluate_script(std::string_view script) {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    gtk::evaluate_javascript(n.webview, script);
    return {};
}

Result<void> Webview::execute_editing_command(std::string_view command) {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    webkit_web_view_execute_editing_command(n.webview, std::string(command).c_str());
    return {};
}

// Also false when there is no live webview, so false alone does not mean that the page hangs.
bool Webview::is_web_process_responsive() const {
    auto& n = *m_window.m_native;
    return gtk::webview_guard(n) && webkit_web_view_get_is_web_process_responsive(n.webview);
}

// A window that a page opened shares its opener's web process, so ending the process of one takes
// the page of the other with it.
Result<void> Webview::terminate_web_process() {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    webkit_web_view_terminate_web_process(n.webview);
    return {};
}

// Measured, like set_position, from the top left of the content area under
// the menu bar: a webview that fills it is at 0, 0.
PhysicalPosition Webview::position() const {
    auto& n = *m_window.m_native;
    // Without the fixed container the webview is at the top left of its area, which is the 0, 0
    // returned here.
    if (!gtk::webview_guard(n) || !n.fixed)
        return {};
    int x = 0, y = 0;
    // The webview's own corner expressed in the container's coordinates. These are logical pixels:
    // 10 at a scale of 2 is reported as 20.
    gtk_widget_translate_coordinates(GTK_WIDGET(n.webview), n.fixed, 0, 0, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
    return {x * scale, y * scale};
}

PhysicalSize Webview::size() const {
    auto& n = *m_window.m_native;
    if (!gtk::webview_guard(n))
        return {};
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(n.webview), &allocation);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
    // Clamped before the cast, since a negative width would wrap to a huge unsigned number. A
    // width of 800 at a scale of 2 gives 1600.
    return {static_cast<uint32_t>(std::max(allocation.width, 0) * scale),
            static_cast<uint32_t>(std::max(allocation.height, 0) * scale)};
}

Result<void> Webview::set_visible(bool visible) {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    gtk_widget_set_visible(GTK_WIDGET(n.webview), visible);
    return {};
}

Result<void> Webview::focus() {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    gtk_widget_grab_focus(GTK_WIDGET(n.webview));
    return {};
}

Result<void> Webview::set_zoom(double zoom) {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    webkit_web_view_set_zoom_level(n.webview, zoom);
    return {};
}

Result<void> Webview::set_background_color(std::optional<Color> color) {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    // No colour means opaque white, the same default that Window::make gives the placeholder.
    const GdkRGBA rgba = gtk::rgba_of(color.value_or(Color{255, 255, 255, 255}));
    webkit_web_view_set_background_color(n.webview, &rgba);
    return {};
}

Result<void> Webview::set_size(LogicalSize size) {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    // The new size is stored before the bounds are applied, because apply_webview_bounds gets
    // nothing but `n` to work from. set_position keeps the same order.
    gtk::freeze_webview_bounds(n);
    n.webview_size = size;
    gtk::apply_webview_bounds(n);
    return {};
}

Result<void> Webview::set_position(LogicalPosition position) {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    gtk::freeze_webview_bounds(n);
    n.webview_position = position;
    gtk::apply_webview_bounds(n);
    return {};
}

Result<void> Webview::set_auto_resize(bool auto_resize) {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    // Turning it on forgets the size and position set earlier, so they do not come back with it.
    // Turning it off takes the same freeze step that set_size and set_position begin with.
    if (auto_resize) {
        n.webview_auto_resize = true;
        n.webview_size.reset();
        n.webview_position = {};
    } else {
        gtk::freeze_webview_bounds(n);
    }
    gtk::apply_webview_bounds(n);
    return {};
}

// Success does not mean that anything was printed: the user may cancel, and a call made while this
// window's print dialog is open shows no second one.
Result<void> Webview::print() {
    auto& n = *m_window.m_native;
    LV_TRY(gtk::webview_guard(n));
    const auto operation =
        gtk::GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(n.webview));
    gtk::run_print_dialog(n, operation.get());
    return {};
}

void Webview::ask_to_leave(std::function<void(bool leave)> answer) {
    auto& n = *m_window.m_native;
    // Without a page nobody can object to leaving, so the answer is yes. It is given before this
    // call returns, and callers must be ready for that.
    if (!gtk::guard(n) || !n.webview) {
        answer(true);
        return;
    }
    gtk::ask_to_leave(m_window.shared_from_this(), std::move(answer));
}

void gtk::run_print_dialog(Window::Native& n, WebKitPrintOperation* operation) {
    // One dialog per window: a further operation is dropped without a word to the caller. The flag
    // falls again in ~PrintJob.
    if (n.printing)
        return;
    auto job = std::make_unique<PrintJob>();
    job->operation = gtk::GObjectPtr<WebKitPrintOperation>::retain(operation);
    job->window = gtk::window_of(n.webview);
    GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, n.window);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    n.printing = true;
    // The job lives as long as the handler: the dialog frees it when it goes.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_print_response), job.release(),
        [](gpointer p, GClosure*) { delete static_cast<PrintJob*>(p); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
}

// Calls `done` once: at once with the error when there is no live webview, otherwise when the
// engine has finished. The completion uses nothing of the window, which may be closed by then.
void Webview::clear_browsing_data(std::function<void(Result<void>)> done) {
    auto& n = *m_window.m_native;
    if (auto live = gtk::webview_guard(n); !live) {
        done(std::unexpected(live.error()));
        return;
    }
    // The data belongs to the web context, which windows share, so this clears it for the other
    // windows of that context too.
    WebKitWebContext* context = webkit_web_view_get_context(n.webview);
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    // The C callback carries a single pointer, so the function moves to the heap; the unique_ptr
    // in the callback takes it back and frees it on both paths.
    auto* box = new std::function<void(Result<void>)>(std::move(done));
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<void>)>> callback(
                static_cast<std::function<void(Result<void>)>*>(data));
            // Done before the result is looked at, so the answers are forgotten even when clearing
            // the data fails.
            gtk::forget_permission_answers();
            GError* error = nullptr;
            if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                          result, &error)) {
                // Frees the error at the return, after the callback has been given its message.
                gtk::GErrorPtr owned(error);
                (*callback)(fail(error ? error->message : "failed to clear browsing data"));
                return;
            }
            (*callback)({});
        },
        box);
}

}  // namespace lv::platform
