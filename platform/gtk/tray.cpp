// The tray icon on Linux: a StatusNotifierItem on the session bus, which
// current desktops show, with an XEmbed status icon standing in while no
// StatusNotifierWatcher is there to take it.
#include "platform/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>

#include "base/log.h"
#include "platform/activation.h"
#include "platform/event_loop.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/dbusmenu.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/menu_view.h"
#include "platform/gtk/tray_presence.h"
#include "platform/gtk/tray_state.h"

namespace lv::platform::gtk {

// The exported interface, from dbus/status_notifier_item.xml (embedded at build time).
extern const std::size_t kStatusNotifierItemXml_size;
extern const unsigned char kStatusNotifierItemXml[];

}  // namespace lv::platform::gtk

namespace lv::platform {

// Gives an array with one entry for an icon and an empty array without one, so the property keeps
// its type either way.
GVariant* gtk::pixmaps_of(const std::optional<Image>& icon) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (icon) {
        std::vector<uint8_t> argb(icon->rgba.size());
        // Moves alpha from the end of each pixel to its front: R=10 G=20 B=30 A=255 becomes 255,
        // 10, 20, 30. Writing single bytes gives the same order on any machine.
        for (size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
            argb[i] = icon->rgba[i + 3];
            argb[i + 1] = icon->rgba[i];
            argb[i + 2] = icon->rgba[i + 1];
            argb[i + 3] = icon->rgba[i + 2];
        }
        // The variant copies the pixels, so argb may go out of scope afterwards.
        g_variant_builder_add(
            &b, "(ii@ay)", static_cast<gint32>(icon->width), static_cast<gint32>(icon->height),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_builder_end(&b);
}

namespace {

using gtk::kItemInterface;
using gtk::kItemPath;
using gtk::kMenuPath;
using gtk::kWatcherName;
using gtk::kWatcherPath;
using gtk::StateBox;
using gtk::TrayState;

// Parsed on first use and kept for the life of the process, since the exported objects of all
// icons refer to it. The temporary string adds the terminating zero that the parser needs and
// lives until the call returns.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        std::string(reinterpret_cast<const char*>(gtk::kStatusNotifierItemXml),
                    gtk::kStatusNotifierItemXml_size)
            .c_str(),
        nullptr);
    return info;
}

// Two separate counters: the first makes ids for icons created without one, the second makes bus
// names. A caller may choose any id, so an id could not guarantee a unique bus name.
std::atomic<uint64_t> g_next_tray{1};
std::atomic<uint64_t> g_next_name{1};

// No icon at all is valid. Otherwise both sides must be non-zero and the data must hold four bytes
// a pixel: a 32 by 32 icon needs exactly 4096 bytes. The product is computed in size_t, so
// narrower dimensions do not overflow early.
Result<void> check_icon(const std::optional<Image>& icon) {
    if (icon && (icon->width == 0 || icon->height == 0 ||
                 icon->rgba.size() != size_t{icon->width} * icon->height * 4)) {
        return fail("invalid icon: the RGBA data does not match its size");
    }
    return {};
}

// A null menu is valid and means none. Any other root must be able to hold children.
Result<void> check_menu(const std::shared_ptr<MenuItem>& menu) {
    if (menu && !menu->is_container())
        return fail(ErrorCode::UnexpectedMenuItemKind);
    return {};
}

// a(iiay): the icon as ARGB32 pixels in network byte order, the form tray
// hosts read.

void free_box(gpointer data) {
    StateBox::destroy(data);
}

// GDK numbers the buttons 1 left, 2 middle, 3 right. Higher numbers would come out as Left, so the
// press and release handlers turn them away first.
MouseButton button_of(guint button) {
    switch (button) {
        case 2:
            return MouseButton::Middle;
        case 3:
            return MouseButton::Right;
        default:
            return MouseButton::Left;
    }
}

void raise_release(TrayState& state, GdkEventButton* event) {
    state.raise(TrayEvent::Kind::Click, button_of(event->button), MouseButtonState::Up,
                {static_cast<int32_t>(event->x_root), static_cast<int32_t>(event->y_root)},
                state.fallback_rect());
}

// An open menu grabs the pointer, so the release of the press that opened it can arrive here
// instead of at the status icon. awaiting_release names that button; clearing it ensures that
// later clicks inside the menu raise no tray event.
gboolean on_popup_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto state = StateBox::lock(data);
    if (state && state->awaiting_release == event->button) {
        state->awaiting_release = 0;
        raise_release(*state, event);
    }
    return FALSE;  // the menu still handles it
}

}  // namespace

void gtk::TrayState::popup_menu(GdkEventButton* event) {
    if (!options.menu)
        return;
    // The view is kept between clicks and rebuilt only when the icon has another menu object.
    if (!popup || popup->menu() != options.menu) {
        popup = std::make_unique<gtk::MenuView>(options.menu, gtk::MenuView::Form::Popup);
        // The box holds a weak reference. The state owns the popup, so a strong one would form a
        // cycle and neither would be freed.
        g_signal_connect_data(popup->widget(), "button-release-event", G_CALLBACK(on_popup_release),
                              StateBox::make(weak_from_this()), StateBox::destroy,
                              static_cast<GConnectFlags>(0));
    }
    // Set before the menu opens, because from then on the release may go to the menu.
    awaiting_release = event->button;
    gtk_menu_popup_at_pointer(GTK_MENU(popup->widget()), reinterpret_cast<GdkEvent*>(event));
}

namespace {

gboolean on_status_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto state = StateBox::lock(data);
    // The second press of a double click is only a press here: no separate
    // double-click event is raised.
    if (!state || event->type != GDK_BUTTON_PRESS || event->button > 3)
        return FALSE;
    const auto button = button_of(event->button);
    // The Down event is raised before the menu opens, so handlers hear of the press ahead of its
    // release.
    state->raise(TrayEvent::Kind::Click, button, MouseButtonState::Down,
                 {static_cast<int32_t>(event->x_root), static_cast<int32_t>(event->y_root)},
                 state->fallback_rect());
    // The right button opens the menu whatever the option says; the left one does so only when
    // asked to, and the middle one never does.
    if (button == MouseButton::Right ||
        (button == MouseButton::Left && state->options.show_menu_on_left_click)) {
        state->popup_menu(event);
    }
    return TRUE;
}

gboolean on_status_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto state = StateBox::lock(data);
    if (!state || event->button > 3)
        return FALSE;
    // The release came to the icon after all. Clearing the mark keeps on_popup_release from
    // raising a second Up for the same press.
    if (state->awaiting_release == event->button)
        state->awaiting_release = 0;
    raise_release(*state, event);
    return TRUE;
}

void on_embedded(GObject* icon, GParamSpec*, gpointer data) {
    auto state = StateBox::lock(data);
    // A notification from an icon that has since been replaced or dropped must not change the
    // presence.
    if (!state || G_OBJECT(state->status_icon.get()) != icon)
        return;
    const bool embedded = gtk::status_icon_is_embedded(state->status_icon.get());
    log::debug("tray `" + state->id + "`: " +
               (embedded ? "shown as an XEmbed status icon" : "no XEmbed tray holds the icon"));
    state->update_presence();
}

// Handles calls from the tray host. Each path answers the invocation exactly once, since a call
// left unanswered would keep the host waiting until its timeout.
void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto state = StateBox::lock(data);
    const std::string_view name(method);
    if (state && (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu")) {
        // The three click methods share the signature (ii), the screen position of the click.
        gint32 x = 0, y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        // Answer first: a handler may take its time, and the host waits.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        const auto button = name == "Activate"            ? MouseButton::Left
                            : name == "SecondaryActivate" ? MouseButton::Middle
                                                          : MouseButton::Right;
        // With ContextMenu the host opens the exported menu itself.
        state->click(button, x, y);
        // A token the click's handlers did not use goes with the click; they
        // run from the event loop's queue, so this is queued after them.
        (void)EventLoop::post([] { set_activation_token({}); });
        return;
    }
    if (state && name == "ProvideXdgActivationToken") {
        // Sent just before Activate, for the window that click brings forward.
        const gchar* token = nullptr;
        // The "&s" format borrows the string from the parameters, so token is valid only during
        // this call.
        g_variant_get(parameters, "(&s)", &token);
        set_activation_token(token);
    }
    // Also reached by methods not handled above and by calls that arrive after the state is gone:
    // they get an empty reply rather than an error.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* property, GError** error, gpointer data) {
    // GDBus wants either a value or an error set. A property the state does not know and a state
    // already gone both lead to the same error.
    auto state = StateBox::lock(data);
    GVariant* value = state ? state->property(property) : nullptr;
    if (!value) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s",
                    property);
    }
    return value;
}

// The null entry is the property setter: hosts can read the item's properties but not write them.
const GDBusInterfaceVTable kItemVTable = {on_item_method, on_item_property, nullptr, {}};

// Runs for each new owner of the watcher name, so a restarted watcher learns of the icon again.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    if (auto state = StateBox::lock(data))
        state->register_with_watcher();
}

// GDBus also calls this soon after the watch starts if nobody owns the name. That is how a desktop
// without a watcher gets the fallback icon.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto state = StateBox::lock(data);
    if (!state)
        return;
    // Only a watcher that had accepted the icon is logged as gone; the first call on a desktop
    // without one stays quiet.
    if (state->registered)
        log::debug("tray `" + state->id + "`: the tray watcher went away");
    state->registered = false;
    state->host_present = false;
    // The host watch belongs to the watcher that left. on_registered makes a new one when the next
    // watcher accepts the item.
    state->host_watch.reset();
    state->show_fallback();
    state->update_presence();
}

// Ends the call made by register_with_watcher(). Like the other one-shot callbacks here, it must
// free its box on every path, so it locks the state and destroys the box before any return.
void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    const gtk::GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    gtk::GErrorPtr error(raw);
    auto state = StateBox::lock(data);
    StateBox::destroy(data);
    // Cancellation comes from the icon's teardown, so it is neither logged nor answered with a
    // fallback.
    if (!state || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    if (error) {
        log::warn("tray `" + state->id + "`: the tray watcher refused the icon: " + error->message);
        state->show_fallback();
        return;
    }
    log::debug("tray `" + state->id + "`: registered as " + state->bus_name);
    state->registered = true;
    // The fallback stays until the watcher says that a host shows the item.
    std::weak_ptr<TrayState> weak = state;
    // The state owns this watch, so the callback captures a weak pointer; a shared one would keep
    // the state alive forever. Assigning also replaces the watch from an earlier registration.
    state->host_watch =
        std::make_unique<gtk::StatusNotifierHostWatch>(state->bus.get(), [weak](bool present) {
            if (auto s = weak.lock())
                s->on_host_presence(present);
        });
}

}  // namespace

// Each connection gets a box of its own, because each frees its box when the signal is
// disconnected or the icon is destroyed.
void gtk::TrayState::connect_status_icon() {
    g_signal_connect_data(status_icon.get(), "button-press-event", G_CALLBACK(on_status_press),
                          StateBox::make(weak_from_this()), StateBox::destroy,
                          static_cast<GConnectFlags>(0));
    g_signal_connect_data(status_icon.get(), "button-release-event", G_CALLBACK(on_status_release),
                          StateBox::make(weak_from_this()), StateBox::destroy,
                          static_cast<GConnectFlags>(0));
    g_signal_connect_data(status_icon.get(), "notify::embedded", G_CALLBACK(on_embedded),
                          StateBox::make(weak_from_this()), StateBox::destroy,
                          static_cast<GConnectFlags>(0));
}

namespace {

// Declared ahead because the member functions that start these calls come before the callbacks,
// which in turn call the next member function.
void on_bus_connected(GObject*, GAsyncResult* result, gpointer data);
void on_name_requested(GObject* source, GAsyncResult* result, gpointer data);

// The bus set-up runs in steps on the main loop, none of which waits for the
// bus: the window is being shown meanwhile, and a slow or absent bus must not
// hold it up.
}  // namespace

// First step of a chain: connect, request a name, export the item and its menu, then watch for the
// watcher and register with it. Each step starts the next from its callback. A failure to connect
// or to export the item ends the chain with the fallback icon.
void gtk::TrayState::connect_bus() {
    GError* raw = nullptr;
    gtk::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    gtk::GErrorPtr error(raw);
    if (!address) {
        log::debug("tray `" + id + "`: no session bus (" +
                   (error ? error->message : std::string("no address")) + ")");
        show_fallback();
        return;
    }
    // A connection of its own: each icon exports the same object paths.
    g_dbus_connection_new_for_address(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), on_bus_connected, StateBox::make(weak_from_this()));
}

namespace {

void on_bus_connected(GObject*, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    // The finish call hands over a new reference, so it is adopted. On failure the result is null
    // and raw holds the error.
    auto bus = gtk::GObjectPtr<GDBusConnection>::adopt(
        g_dbus_connection_new_for_address_finish(result, &raw));
    gtk::GErrorPtr error(raw);
    auto state = StateBox::lock(data);
    StateBox::destroy(data);
    // The connection may have succeeded although the icon is already gone. Nobody else would close
    // it then, so it is closed here.
    if (!state || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        if (bus)
            g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
        return;
    }
    if (!bus) {
        log::debug("tray `" + state->id + "`: no session bus (" +
                   (error ? error->message : std::string("unknown error")) + ")");
        state->show_fallback();
        return;
    }
    state->bus = std::move(bus);
    state->request_name();
}

// The name tray hosts look for; the connection's unique name serves when it
// cannot be had. No time limit: nothing waits for the answer, and a busy bus
// that answers late still gets the icon its name.
}  // namespace

void gtk::TrayState::request_name() {
    // The process id and a counter keep names apart between processes and between icons of one
    // process: process 4242 asking for its third name gets org.kde.StatusNotifierItem-4242-3.
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
               std::to_string(g_next_name.fetch_add(1));
    g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", bus_name.c_str(), 4u /* do not queue */),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT,
                           cancellable.get(), on_name_requested, StateBox::make(weak_from_this()));
}

namespace {

void on_name_requested(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    const gtk::GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    gtk::GErrorPtr error(raw);
    // Stays 0 when the call fails, so a failed call and a name owned by someone else take the same
    // path below.
    guint32 answer = 0;
    if (reply)
        g_variant_get(reply.get(), "(u)", &answer);
    auto state = StateBox::lock(data);
    StateBox::destroy(data);
    if (!state || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    // From here on bus_name holds the connection's unique name, such as :1.87, and
    // register_with_watcher() sends that instead.
    if (answer != 1 /* primary owner */)
        state->bus_name = g_dbus_connection_get_unique_name(state->bus.get());
    log::debug("tray `" + state->id + "`: on the session bus as " + state->bus_name);
    state->export_item();
}

}  // namespace

// The item and its menu are exported before the watch starts. A host may read the properties as
// soon as the watcher announces the item, so the objects must already be there.
void gtk::TrayState::export_item() {
    GError* raw = nullptr;
    item_registration = g_dbus_connection_register_object(
        bus.get(), kItemPath, g_dbus_node_info_lookup_interface(introspection(), kItemInterface),
        &kItemVTable, StateBox::make(weak_from_this()), free_box, &raw);
    gtk::GErrorPtr error(raw);
    // Registration ids are never 0, so 0 stands for failure here and for "not exported" in the
    // other functions.
    if (!item_registration) {
        log::warn("tray `" + id + "`: cannot export the status item: " +
                  (error ? error->message : std::string("unknown error")));
        show_fallback();
        return;
    }
    // A menu that cannot be exported is not fatal: dbus_menu stays null and the item is still
    // offered.
    auto menu = gtk::DbusMenu::export_on(bus.get(), kMenuPath);
    if (!menu) {
        log::warn("tray `" + id + "`: " + menu.error().message);
    } else {
        dbus_menu = std::move(*menu);
        // Takes the menu as it is now, including one set while the bus steps were still running.
        dbus_menu->set_menu(options.menu);
    }
    // Registration happens whenever a watcher appears: at once when one runs
    // now, and again when a restarted one takes the name.
    watch = g_bus_watch_name_on_connection(bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           on_watcher_appeared, on_watcher_vanished,
                                           StateBox::make(weak_from_this()), free_box);
}

// Called when a watcher appears. The default timeout applies, and on_registered gets the outcome.
void gtk::TrayState::register_with_watcher() {
    if (!bus || !item_registration)
        return;
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), on_registered,
                           StateBox::make(weak_from_this()));
}

// ---------------------------------------------------------------------------
// TrayIcon

struct TrayIcon::Native {
    std::shared_ptr<TrayState> state;

    // The order matters: pending calls are cancelled and the watches stopped first, then the menu
    // and the item are withdrawn while the bus is still open, and the connection is closed last.
    ~Native() {
        auto& s = *state;
        // Gone without a word: the process is ending, or the icon's owner
        // removed it on purpose.
        gtk::forget_tray(&s);
        s.shown = false;
        s.visible = false;
        // Calls in flight now finish with a cancelled error, which their callbacks take as the
        // sign to free their box and stop.
        g_cancellable_cancel(s.cancellable.get());
        // Zero means that the set-up never got as far as watching, for example without a session
        // bus. The checks below allow for the same early end.
        if (s.watch)
            g_bus_unwatch_name(s.watch);
        // Both work over the connection, so they go before it is closed.
        s.host_watch.reset();
        s.dbus_menu.reset();
        if (s.item_registration)
            g_dbus_connection_unregister_object(s.bus.get(), s.item_registration);
        if (s.bus) {
            // Replies still queued (to the host's click on a quit item, say)
            // go out first. Closing the connection takes the name with it, so
            // the hosts drop the icon at once.
            g_dbus_connection_flush_sync(s.bus.get(), nullptr, nullptr);
            g_dbus_connection_close_sync(s.bus.get(), nullptr, nullptr);
        }
        s.registered = false;
        // Removes the status icon too, in case it was standing in for the host.
        s.drop_fallback();
    }
};

TrayIcon::TrayIcon(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
// Defined here, where Native is complete; unique_ptr cannot delete an incomplete type.
TrayIcon::~TrayIcon() = default;

// Must run on the main thread. The icon and menu are checked before anything is built, so an
// invalid option leaves no half-made tray behind. The bus steps finish after this returns.
Result<std::shared_ptr<TrayIcon>> TrayIcon::create(TrayOptions options, EventHandler on_event) {
    g_return_val_if_fail(EventLoop::is_main_thread(), fail(ErrorCode::NotOnMainThread));
    LV_TRY(check_icon(options.icon));
    LV_TRY(check_menu(options.menu));
    auto state = std::make_shared<TrayState>();
    // Without an id the icon gets the next counter value as text, the first being "1".
    state->id = options.id.empty() ? std::to_string(g_next_tray.fetch_add(1)) : options.id;
    state->options = std::move(options);
    state->on_event = std::move(on_event);
    // Called once the options and the handler are in place, because without a session bus the
    // fallback is shown during this very call. The state must already be in a shared_ptr, as
    // weak_from_this() is used inside.
    state->connect_bus();
    auto native = std::make_unique<Native>();
    native->state = std::move(state);
    return std::shared_ptr<TrayIcon>(new TrayIcon(std::move(native)));
}

const std::string& TrayIcon::id() const {
    return m_native->state->id;
}

bool TrayIcon::is_shown() const {
    return m_native->state->shown;
}

std::shared_ptr<MenuItem> TrayIcon::menu() const {
    return m_native->state->options.menu;
}

Result<void> TrayIcon::set_icon(std::optional<Image> icon) {
    // Checked before storing, so a bad image leaves the current icon in place.
    if (auto ok = check_icon(icon); !ok)
        return ok;
    auto& s = *m_native->state;
    s.options.icon = std::move(icon);
    // The signal carries no image; a host reads the property again when it arrives. The new icon
    // must therefore be stored first.
    s.emit("NewIcon");
    s.update_fallback();
    return {};
}

Result<void> TrayIcon::set_menu(std::shared_ptr<MenuItem> menu) {
    if (auto ok = check_menu(menu); !ok)
        return ok;
    auto& s = *m_native->state;
    s.options.menu = std::move(menu);
    // The cached popup was built from the old menu. popup_menu() makes a new one at the next
    // click.
    s.popup.reset();
    // Null until export_item() has run. A menu set before then is not lost, since export_item()
    // picks it up from the options.
    if (s.dbus_menu)
        s.dbus_menu->set_menu(s.options.menu);
    return {};
}

namespace {

// Sets one text of the icon and tells the host (by `signal`) and the
// fallback window.
Result<void> set_text(TrayState& s, std::optional<std::string> TrayOptions::*text,
                      std::optional<std::string> value, const char* signal) {
    s.options.*text = std::move(value);
    s.emit(signal);
    s.update_fallback();
    return {};
}

}  // namespace

Result<void> TrayIcon::set_tooltip(std::optional<std::string> tooltip) {
    return set_text(*m_native->state, &TrayOptions::tooltip, std::move(tooltip), "NewToolTip");
}

Result<void> TrayIcon::set_title(std::optional<std::string> title) {
    return set_text(*m_native->state, &TrayOptions::title, std::move(title), "NewTitle");
}

// Hiding keeps the item registered and only reports it as Passive, so showing it again needs no
// new set-up on the bus.
Result<void> TrayIcon::set_visible(bool visible) {
    auto& s = *m_native->state;
    s.visible = visible;
    s.emit("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
    if (!visible) {
        // The host follows the status signal, but the fallback is this process's own icon and has
        // to be removed here.
        s.drop_fallback();
    } else if (!s.shown_by_host()) {
        // Brought back only when no host shows the item; otherwise two icons would appear.
        s.show_fallback();
    }
    s.update_presence();
    return {};
}

Result<void> TrayIcon::set_icon_as_template(bool as_template) {
    m_native->state->options.icon_as_template = as_template;
    return {};
}

Result<void> TrayIcon::set_show_menu_on_left_click(bool on_left) {
    // Read at each press of the status icon, so the change applies from the next click without a
    // signal.
    m_native->state->options.show_menu_on_left_click = on_left;
    return {};
}

Result<void> TrayIcon::set_temp_dir_path(std::optional<std::string> path) {
    m_native->state->options.temp_dir_path = std::move(path);
    return {};
}

}  // namespace lv::platform
