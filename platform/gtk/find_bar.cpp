// The find bar: the engine's find controller behind a search entry above the
// page, with the number of matches beside it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "base/log.h"
#include "base/text_format.h"
#include "platform/gtk/window_native.h"

namespace lv::platform::gtk {
namespace {

// Shared by the search and the count, so both agree on what is a match.
constexpr auto kFindOptions =
    static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);

// The controller belongs to the webview, so callers must not unref it. Null once the window has no
// webview.
WebKitFindController* finder_of(const Window& window) {
    WebKitWebView* webview = const_cast<Window&>(window).native().webview;
    return webview ? webkit_web_view_get_find_controller(webview) : nullptr;
}

void show_count(Window& window, const std::string& text) {
    if (auto* count = window.native().find_count)
        gtk_label_set_text(GTK_LABEL(count), text.c_str());
}

// Needs find_entry to exist. The callers are reached from signals connected in make_find_bar(),
// after the entry is created.
std::string entry_text(const Window& window) {
    const char* text =
        gtk_entry_get_text(GTK_ENTRY(const_cast<Window&>(window).native().find_entry));
    return text ? text : "";
}

// GtkSearchEntry emits this after a short pause in typing, so a quickly typed word costs one
// search and not one for each letter.
void on_search_changed(GtkSearchEntry*, gpointer data) {
    auto window = window_from(data);
    WebKitFindController* finder = window ? finder_of(*window) : nullptr;
    if (!finder)
        return;
    const std::string text = entry_text(*window);
    if (text.empty()) {
        // Finishing removes the highlights. The label is cleared by hand, because no count is
        // requested on this path and on_counted() will not overwrite the old one.
        webkit_find_controller_search_finish(finder);
        show_count(*window, "");
        return;
    }
    // The search marks the matches and goes to the first; the count comes
    // apart, because going to the next match reports only that one.
    webkit_find_controller_search(finder, text.c_str(), kFindOptions, G_MAXUINT);
    // The answer comes later, through "counted-matches" to on_counted().
    webkit_find_controller_count_matches(finder, text.c_str(), kFindOptions, G_MAXUINT);
}

void on_counted(WebKitFindController*, guint matches, gpointer data) {
    auto window = window_from(data);
    if (!window)
        return;
    // 0 gives "No matches", 1 gives "1 match" and 12 gives "12 matches".
    const std::string count = matches == 0   ? std::string("No matches")
                              : matches == 1 ? std::string("1 match")
                                             : format("{} matches", matches);
    show_count(*window, count);
    log::debug(format("window `{}`: find `{}`: {}", window->label(), entry_text(*window), count));
}

// Shared by the keys and the buttons. It steps through the search that on_search_changed()
// started, with that search's options, so it wraps around at the ends of the page. An empty entry
// has no search to step through.
void go(const std::shared_ptr<Window>& window, bool next) {
    WebKitFindController* finder = window ? finder_of(*window) : nullptr;
    if (!finder || entry_text(*window).empty())
        return;
    if (next)
        webkit_find_controller_search_next(finder);
    else
        webkit_find_controller_search_previous(finder);
}

// Serves both the entry's signals and the buttons' "clicked": each passes just the widget and the
// data.
void on_next(GtkWidget*, gpointer data) {
    go(window_from(data), true);
}

void on_previous(GtkWidget*, gpointer data) {
    go(window_from(data), false);
}

// Shift+Enter goes back; Enter itself is the entry's "activate".
gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    // FALSE lets plain Enter travel on to the entry, whose "activate" runs on_next().
    if (!enter || !(event->state & GDK_SHIFT_MASK))
        return FALSE;
    go(window_from(data), false);
    return TRUE;
}

// Only switches search mode off. The resulting property change runs on_mode_changed(), which does
// the cleaning up, so every way of closing the bar ends in the same place.
void close_find_bar(Window& window) {
    auto& n = window.native();
    if (n.find_bar)
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(n.find_bar), FALSE);
}

void on_stop(GtkSearchEntry*, gpointer data) {
    if (auto window = window_from(data))
        close_find_bar(*window);
}

// Closed by Escape or its close button: the highlights go and the keyboard
// returns to the page.
void on_mode_changed(GObject* bar, GParamSpec*, gpointer data) {
    auto window = window_from(data);
    // The property also changes when the bar opens; search mode is then on and nothing is to be
    // cleaned up.
    if (!window || gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)))
        return;
    if (WebKitFindController* finder = finder_of(*window))
        webkit_find_controller_search_finish(finder);
    if (WebKitWebView* webview = window->native().webview)
        gtk_widget_grab_focus(GTK_WIDGET(webview));
    log::debug("window `" + window->label() + "`: find bar closed");
}

// Each connection gets its own box, released through WindowBox::destroy when the connection goes.
// G_CALLBACK erases the handler's type, so the compiler does not check its parameters against the
// signal: they must match by hand.
template <class Fn>
void connect(gpointer instance, const char* signal, Fn* handler,
             const std::shared_ptr<Window>& window) {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), WindowBox::make(window),
                          WindowBox::destroy, static_cast<GConnectFlags>(0));
}

GtkWidget* icon_button(const char* icon, const char* tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip);
    // A click leaves the keyboard focus in the entry, so the user can go on typing or press Enter.
    gtk_widget_set_focus_on_click(button, FALSE);
    return button;
}

// Runs once per window, on the first show_find_bar(). The window must have a webview by then,
// because the last connection is made on its find controller.
void make_find_bar(const std::shared_ptr<Window>& window) {
    auto& n = window->native();
    n.find_entry = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(n.find_entry), 30);
    n.find_count = gtk_label_new("");
    gtk_widget_set_margin_start(n.find_count, 6);
    GtkWidget* previous = icon_button("go-up-symbolic", "Previous match (Shift+Enter)");
    GtkWidget* next = icon_button("go-down-symbolic", "Next match (Enter)");

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(row), GTK_STYLE_CLASS_LINKED);
    gtk_box_pack_start(GTK_BOX(row), n.find_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), next, FALSE, FALSE, 0);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), n.find_count, FALSE, FALSE, 0);

    n.find_bar = gtk_search_bar_new();
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(n.find_bar), TRUE);
    gtk_container_add(GTK_CONTAINER(n.find_bar), content);
    // The entry sits two boxes deep and is not the bar's direct child, so the bar has to be told
    // which entry it serves.
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(n.find_bar), GTK_ENTRY(n.find_entry));
    // Below the menu bar, above the page.
    gtk_box_pack_start(n.layout, n.find_bar, FALSE, FALSE, 0);
    // Packing put the bar last, after the page. It moves to index 1 when the menu bar holds index
    // 0, otherwise to index 0.
    gtk_box_reorder_child(n.layout, n.find_bar, n.menu_bar ? 1 : 0);
    // Shows the widgets, but the bar keeps its content folded away until search mode is on.
    gtk_widget_show_all(n.find_bar);

    connect(n.find_entry, "search-changed", on_search_changed, window);
    connect(n.find_entry, "activate", on_next, window);
    // GtkSearchEntry emits these two for its own shortcuts, by default Ctrl+G and Ctrl+Shift+G.
    connect(n.find_entry, "next-match", on_next, window);
    connect(n.find_entry, "previous-match", on_previous, window);
    connect(n.find_entry, "stop-search", on_stop, window);
    connect(n.find_entry, "key-press-event", on_entry_key, window);
    connect(previous, "clicked", on_previous, window);
    connect(next, "clicked", on_next, window);
    connect(n.find_bar, "notify::search-mode-enabled", on_mode_changed, window);
    WebKitFindController* finder = finder_of(*window);
    // This handler lives with the webview's controller, not with the bar. Building the bar twice
    // would connect it twice and report each count twice.
    connect(finder, "counted-matches", on_counted, window);
}

}  // namespace

void show_find_bar(const std::shared_ptr<Window>& window) {
    auto& n = window->native();
    if (!n.webview)
        return;
    if (!n.find_bar)
        make_find_bar(window);
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(n.find_bar), TRUE);
    gtk_widget_grab_focus(n.find_entry);
    // 0 to -1 spans the whole text, so when the bar is already open the next key typed replaces
    // the search.
    gtk_editable_select_region(GTK_EDITABLE(n.find_entry), 0, -1);
    log::debug("window `" + window->label() + "`: find bar open");
}

}  // namespace lv::platform::gtk
