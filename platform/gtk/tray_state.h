#pragma once

// The state of one tray icon, shared by the files of the tray: its
// StatusNotifierItem on the session bus (tray.cpp) and the XEmbed status icon
// that stands in while no tray host shows the item.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/dbusmenu.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/menu_view.h"
#include "platform/gtk/tray_presence.h"
#include "platform/gtk/window_native.h"
#include "platform/tray.h"

namespace lv::platform::gtk {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The icon as StatusNotifierItem pixmaps (ARGB32, network byte order).
GVariant* pixmaps_of(const std::optional<Image>& icon);

// Everything a tray icon is, behind a shared pointer so that bus and toolkit
// callbacks hold it weakly.
struct TrayState : std::enable_shared_from_this<TrayState> {
    std::string id;
    TrayOptions options;
    TrayIcon::EventHandler on_event;
    bool visible = true;

    gtk::GObjectPtr<GDBusConnection> bus;
    std::string bus_name;
    guint item_registration = 0;
    std::unique_ptr<gtk::DbusMenu> dbus_menu;
    guint watch = 0;
    bool registered = false;
    // Whether the watcher has a host that shows what registers with it.
    bool host_present = false;
    std::unique_ptr<gtk::StatusNotifierHostWatch> host_watch;
    // What update_presence() last found.
    bool shown = false;
    gtk::GObjectPtr<GCancellable> cancellable =
        gtk::GObjectPtr<GCancellable>::adopt(g_cancellable_new());

    gtk::GObjectPtr<GtkStatusIcon> status_icon;
    std::unique_ptr<gtk::MenuView> popup;
    // The button whose press opened the menu: the menu's grab takes its
    // release, which is still the icon's click.
    guint awaiting_release = 0;

    void raise(TrayEvent::Kind kind, MouseButton button, MouseButtonState state,
               PhysicalPosition position, TrayRect rect) {
        TrayEvent event;
        event.kind = kind;
        event.id = id;
        event.position = position;
        event.rect = rect;
        event.button = button;
        event.button_state = state;
        if (on_event)
            on_event(event);
    }

    // A click as a tray host reports it: the press, then the release.
    void click(MouseButton button, int x, int y) {
        const PhysicalPosition at{x, y};
        const TrayRect rect{at, {}};
        raise(TrayEvent::Kind::Click, button, MouseButtonState::Down, at, rect);
        raise(TrayEvent::Kind::Click, button, MouseButtonState::Up, at, rect);
    }

    void emit(const char* signal, GVariant* parameters = nullptr) {
        if (!bus || !item_registration)
            return;
        g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemInterface, signal,
                                      parameters, nullptr);
    }

    GVariant* property(std::string_view name) const {
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id") {
            const char* program = g_get_prgname();
            return g_variant_new_string(
                ((program ? std::string(program) : std::string("tray")) + "-" + id).c_str());
        }
        if (name == "Title")
            return g_variant_new_string(options.title.value_or("").c_str());
        if (name == "Status")
            return g_variant_new_string(visible ? "Active" : "Passive");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconPixmap")
            return pixmaps_of(options.icon);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
            return pixmaps_of(std::nullopt);
        }
        if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
            name == "AttentionIconName" || name == "AttentionMovieName") {
            return g_variant_new_string("");
        }
        if (name == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps_of(std::nullopt),
                                 options.tooltip.value_or("").c_str(), "");
        }
        if (name == "ItemIsMenu") {
            return g_variant_new_boolean(options.show_menu_on_left_click && options.menu);
        }
        if (name == "Menu")
            return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    // --- the StatusNotifierItem -------------------------------------------

    void connect_bus();
    void request_name();
    void export_item();
    void register_with_watcher();

    bool shown_by_host() const { return registered && host_present; }

    void on_host_presence(bool present) {
        host_present = present;
        log::debug("tray `" + id + "`: the tray watcher " +
                   (present ? "has a host" : "has no host to show the item"));
        if (shown_by_host()) {
            drop_fallback();
        } else {
            show_fallback();
        }
        update_presence();
    }

    // Follows whether a tray host shows the icon, for any_tray_icon_shown().
    void update_presence() {
        const bool now =
            visible &&
            (shown_by_host() || (status_icon && gtk::status_icon_is_embedded(status_icon.get())));
        if (now == shown)
            return;
        shown = now;
        gtk::set_tray_shown(this, now);
        log::debug("tray `" + id +
                   "`: " + (now ? "shown by a tray host" : "shown by no tray host"));
    }

    // --- the XEmbed stand-in ----------------------------------------------

    void show_fallback() {
        if (!visible || shown_by_host())
            return;
        if (!status_icon) {
            status_icon = gtk::GObjectPtr<GtkStatusIcon>::adopt(gtk::status_icon_new());
            connect_status_icon();
            update_fallback();
            // Shown only once a tray embeds it (notify::embedded).
            log::debug("tray `" + id + "`: offered as an XEmbed status icon");
        }
        gtk::status_icon_set_visible(status_icon.get(), true);
    }

    void drop_fallback() {
        if (!status_icon)
            return;
        gtk::status_icon_set_visible(status_icon.get(), false);
        status_icon.reset();
        popup.reset();
        update_presence();
    }

    void update_fallback() {
        if (!status_icon)
            return;
        if (options.icon) {
            auto pixbuf = gtk::pixbuf_of(*options.icon);
            gtk::status_icon_set_pixbuf(status_icon.get(), pixbuf.get());
        }
        gtk::status_icon_set_tooltip(status_icon.get(),
                                     options.tooltip ? options.tooltip->c_str() : nullptr);
        gtk::status_icon_set_title(status_icon.get(),
                                   options.title ? options.title->c_str() : nullptr);
    }

    TrayRect fallback_rect() const {
        GdkRectangle area{};
        if (!status_icon || !gtk::status_icon_geometry(status_icon.get(), &area))
            return {};
        return {{area.x, area.y},
                {static_cast<uint32_t>(std::max(0, area.width)),
                 static_cast<uint32_t>(std::max(0, area.height))}};
    }

    void popup_menu(GdkEventButton* event);

    void connect_status_icon();
};

using StateBox = WeakBox<TrayState>;

}  // namespace lv::platform::gtk
