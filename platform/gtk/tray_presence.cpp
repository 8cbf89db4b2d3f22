// Whether anything shows our tray icons: a StatusNotifierWatcher with a
// registered host, or an XEmbed tray that embeds the stand-in. Without
// either, hiding a window would leave the user nothing to bring it back with.
#include "platform/gtk/tray_presence.h"

#include <set>

#include "platform/event_loop.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/tray.h"

namespace lv::platform {
namespace gtk {
namespace {

// Keeps a set of the tray icons now shown and calls one process-wide handler when that set turns
// from empty to non-empty or back. Separately, the host watch subscribes to two watcher signals
// and answers each by reading the watcher's property again, so the signal itself carries no state.
// Every reply ends in on_answer, which passes a plain bool to the owner's callback. The owner
// decides what that means for its icon and reports back through set_tray_shown.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

std::set<const void*>& shown_trays() {
    static std::set<const void*> trays;
    return trays;
}

std::function<void(bool)>& presence_handler() {
    static std::function<void(bool)> handler;
    return handler;
}

}  // namespace

void set_tray_shown(const void* tray, bool shown) {
    // Only a change of emptiness is reported: with two icons shown, hiding one leaves before and
    // after both true and the handler silent; hiding the second calls it with false.
    const bool before = !shown_trays().empty();
    if (shown) {
        shown_trays().insert(tray);
    } else {
        shown_trays().erase(tray);
    }
    const bool after = !shown_trays().empty();
    if (before != after && presence_handler()) {
        auto handler = presence_handler();  // it may replace itself
        handler(after);
    }
}

void forget_tray(const void* tray) {
    // After the last icon goes this way the handler still holds true, and the next icon shown
    // reports true again.
    shown_trays().erase(tray);
}

struct StatusNotifierHostWatch::State {
    GObjectPtr<GDBusConnection> bus;
    std::function<void(bool)> changed;
    GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    guint subscriptions[2] = {0, 0};
};

namespace {

using StateBox = WeakBox<StatusNotifierHostWatch::State>;

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error(raw);
    auto state = StateBox::lock(data);
    // Each call carries its own box, and GIO has no destroy hook for it here, so it is freed
    // before any return, cancelled calls included.
    StateBox::destroy(data);
    bool present = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            present = g_variant_get_boolean(value);
        if (value)
            g_variant_unref(value);
        g_variant_unref(reply);
    }
    // Other errors fall through with present still false, so a watcher that is absent from the bus
    // is reported as having no host.
    if (!state || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    state->changed(present);
}

void ask(const std::shared_ptr<StatusNotifierHostWatch::State>& state) {
    g_dbus_connection_call(state->bus.get(), kWatcherName, kWatcherPath,
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
                           state->cancellable.get(), on_answer, StateBox::make(state));
}

void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant*, gpointer data) {
    if (auto state = StateBox::lock(data))
        ask(state);
}

}  // namespace

StatusNotifierHostWatch::StatusNotifierHostWatch(GDBusConnection* bus,
                                                 std::function<void(bool)> changed)
    : m_state(std::make_shared<State>()) {
    m_state->bus = GObjectPtr<GDBusConnection>::retain(bus);
    m_state->changed = std::move(changed);
    // Watchers announce a host coming; KDE's also announces one going.
    const char* members[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
    // Each subscription gets its own box, freed by its destroy notify once unsubscribed.
    for (size_t i = 0; i < 2; ++i) {
        m_state->subscriptions[i] = g_dbus_connection_signal_subscribe(
            bus, kWatcherName, kWatcherName, members[i], kWatcherPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, StateBox::make(m_state),
            [](gpointer p) { StateBox::destroy(p); });
    }
    // Asked after subscribing, so that a host arriving in between is not missed; the answer comes
    // later from the main loop, not inside the constructor.
    ask(m_state);
}

StatusNotifierHostWatch::~StatusNotifierHostWatch() {
    // A pending call still completes, as cancelled, and on_answer then frees its box without
    // calling changed.
    g_cancellable_cancel(m_state->cancellable.get());
    for (guint id : m_state->subscriptions) {
        if (id)
            g_dbus_connection_signal_unsubscribe(m_state->bus.get(), id);
    }
}

void StatusNotifierHostWatch::query() {
    ask(m_state);
}

}  // namespace gtk

void on_tray_presence_change(std::function<void(bool)> handler) {
    g_return_if_fail(EventLoop::is_main_thread());
    gtk::presence_handler() = std::move(handler);
}

bool any_tray_icon_shown() {
    g_return_val_if_fail(EventLoop::is_main_thread(), false);
    return !gtk::shown_trays().empty();
}

}  // namespace lv::platform
