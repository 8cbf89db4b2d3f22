/*
 * Tells window observers about two things: a change of the system theme and files dragged over the
 * webview. For themes, one pair of handlers on the process's GtkSettings serves the windows that
 * watch_theme lists. For drags, a record kept on each webview follows the drag from motion to
 * leave or drop; the paths come in a separate data callback, so enter and drop are reported from
 * there. Handlers hold their window weakly and do nothing once it is gone. The shared state has no
 * lock and belongs to the main thread.
 */
#include "platform/gtk/window_events.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/window_native.h"

namespace lv::platform::gtk {
namespace {

using Box = WeakBox<Window>;

// Weak, so that the list keeps no window alive. Expired entries stay until the next theme change
// sweeps them out.
std::vector<std::weak_ptr<Window>>& themed_windows() {
    static std::vector<std::weak_ptr<Window>> windows;
    return windows;
}

// The theme last reported. One change can touch both watched settings; comparing with this keeps
// the second notification from being passed on.
Theme g_last_theme = Theme::Light;

void on_theme_setting(GObject*, GParamSpec*, gpointer) {
    const Theme theme = system_theme();
    if (theme == g_last_theme)
        return;
    g_last_theme = theme;
    auto& windows = themed_windows();
    std::erase_if(windows, [](const auto& w) { return w.expired(); });
    // Goes through a copy: an observer may create a window, and watch_theme would then grow the
    // list in the middle of the loop. The alive() test is needed because a window can be destroyed
    // while its object is still held.
    for (const auto& weak : std::vector(windows)) {
        auto window = weak.lock();
        if (window && window->alive() && window->native().observer) {
            window->native().observer->on_theme_changed(*window, theme);
        }
    }
}

void watch_settings_once() {
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    // Read before the handlers are connected, so that the first notification is compared with the
    // real theme and not with the initial Light.
    g_last_theme = system_theme();
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(on_theme_setting), nullptr);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), nullptr);
}

// A drag carrying files: its paths arrive with the first data request.
struct Drop {
    // Set at the first motion, when the paths are asked for, so that later motions do not ask
    // again.
    bool active = false;
    // Whether the observer has been told of the drag; it hears of moves and of a leave only after
    // that.
    bool entered = false;
    // Set by on_drag_drop: the next data belongs to the drop.
    bool dropping = false;
    std::vector<std::string> paths;
    // In physical pixels from the webview's top left corner.
    PhysicalPosition position;
};

// Made at first use and freed with the webview, so the reference must not be kept beyond it.
Drop& drop_of(Window& window) {
    auto* drop =
        static_cast<Drop*>(g_object_get_data(G_OBJECT(window.native().webview), "lv-drop"));
    if (!drop) {
        drop = new Drop();
        g_object_set_data_full(G_OBJECT(window.native().webview), "lv-drop", drop,
                               [](gpointer p) { delete static_cast<Drop*>(p); });
    }
    return *drop;
}

GdkAtom uri_list() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool carries_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list())
            return true;
    }
    return false;
}

PhysicalPosition physical(Window& window, int x, int y) {
    // A point at 10, 5 at a scale of 2 becomes 20, 10.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window.native().webview));
    return {x * scale, y * scale};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
    auto window = Box::lock(data);
    if (!window || !window->alive() || !carries_files(context))
        return FALSE;
    auto& drop = drop_of(*window);
    drop.position = physical(*window, x, y);
    if (!drop.active) {
        // Replaces the whole record, clearing what an earlier drag left, so the position has to be
        // set again.
        drop = Drop{.active = true};
        drop.position = physical(*window, x, y);
        // The answer comes to on_drag_data, which reports the enter.
        gtk_drag_get_data(widget, context, uri_list(), time);
    } else if (drop.entered && window->native().observer) {
        window->native().observer->on_drag_over(*window, drop.position);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
    auto window = Box::lock(data);
    if (!window || !window->alive() || !carries_files(context))
        return;
    auto& drop = drop_of(*window);
    // GTK sends a leave right before a drop as well; only a drag that went
    // away without dropping is a leave for the page.
    if (drop.dropping)
        return;
    const bool entered = drop.entered;
    // Reset before the observer is called, with `entered` saved first, so that the next drag
    // starts afresh.
    drop = Drop{};
    if (entered && window->native().observer)
        window->native().observer->on_drag_leave(*window);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
    auto window = Box::lock(data);
    if (!window || !window->alive() || !carries_files(context))
        return FALSE;
    auto& drop = drop_of(*window);
    drop.dropping = true;
    drop.position = physical(*window, x, y);
    // Asks for the paths anew; the drop is reported when they arrive.
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                  guint, guint time, gpointer data) {
    auto window = Box::lock(data);
    if (!window || !window->alive() || !carries_files(context))
        return;
    auto& drop = drop_of(*window);
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u; ++u) {
            // Null for an address that is not a local file, which is then left out. Escapes are
            // decoded: a%20b becomes "a b".
            if (GCharPtr path{g_filename_from_uri(*u, nullptr, nullptr)})
                paths.emplace_back(path.get());
        }
        g_strfreev(uris);
    }
    auto* observer = window->native().observer;
    if (drop.dropping) {
        const auto position = drop.position;
        drop = Drop{};
        if (observer)
            observer->on_drag_drop(*window, std::move(paths), position);
        // Ends the drag as successful, also without an observer; FALSE tells the source not to
        // delete its files.
        gtk_drag_finish(context, TRUE, FALSE, time);
        return;
    }
    // Data for a motion reports the enter once for each drag.
    if (!drop.entered) {
        drop.entered = true;
        drop.paths = paths;
        if (observer)
            observer->on_drag_enter(*window, std::move(paths), drop.position);
    }
}

}  // namespace

Theme system_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return Theme::Light;
    gboolean prefer_dark = FALSE;
    GCharPtr name;
    gchar* raw = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &raw, nullptr);
    // g_object_get returns a copy of the string, which is freed through `name`.
    name.reset(raw);
    const std::string theme = name ? name.get() : "";
    // Either sign is enough: the preference setting, or a theme name such as "Adwaita-dark".
    const bool dark_name =
        theme.size() >= 5 && (theme.ends_with("-dark") || theme.ends_with(":dark"));
    return prefer_dark || dark_name ? Theme::Dark : Theme::Light;
}

void watch_theme(const std::shared_ptr<Window>& window) {
    watch_settings_once();
    themed_windows().push_back(window);
}

// The webview must exist already, since the handlers are connected to it.
void watch_drops(const std::shared_ptr<Window>& window) {
    auto* webview = G_OBJECT(window->native().webview);
    const auto connect = [&](const char* signal, GCallback handler) {
        // Each connection gets a box of its own, because each one frees its box when it goes.
        g_signal_connect_data(webview, signal, handler, Box::make(window), Box::destroy,
                              static_cast<GConnectFlags>(0));
    };
    connect("drag-motion", G_CALLBACK(on_drag_motion));
    connect("drag-leave", G_CALLBACK(on_drag_leave));
    connect("drag-drop", G_CALLBACK(on_drag_drop));
    connect("drag-data-received", G_CALLBACK(on_drag_data));
}

}  // namespace lv::platform::gtk
