/*
 * Listens on a D-Bus session bus for launcher entry updates and keeps them in arrival order for a
 * test to wait on. A dedicated thread runs a private main context, where on_signal turns each
 * signal's properties into JSON and appends them under a mutex; wait_for_update sleeps on the
 * matching condition variable. query asks a sender directly over the same connection, on the
 * caller's thread. The subscription is made before the thread starts, and the thread is joined
 * before anything it uses is released.
 */
#include "tests/support/launcher_entry_listener.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lv::test {
namespace {

// Booleans are cast because gboolean is an int and would otherwise become a JSON number. Both
// integer widths are kept as integers.
Json json_of(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return Json(static_cast<bool>(g_variant_get_boolean(value)));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64))
        return Json(static_cast<int64_t>(g_variant_get_int64(value)));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return Json(g_variant_get_int32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE))
        return Json(g_variant_get_double(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return Json(g_variant_get_string(value, nullptr));
    // Anything else shows as its type, which no test expects.
    return Json(std::string("<") + g_variant_get_type_string(value) + ">");
}

Json properties_of(GVariant* dict) {
    Json out = Json::object();
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed from the dictionary, while each value arrives unwrapped from its variant
    // with a reference of its own, which has to be dropped on every turn.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        out[key] = json_of(value);
        g_variant_unref(value);
    }
    return out;
}

// Opens a separate connection to the given address instead of the process's shared one, so the
// destructor can close it without affecting other users. The message bus flag makes GDBus register
// with the bus and obtain a unique name. Failure throws with GLib's message.
GDBusConnection* connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        std::string message = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        throw std::runtime_error("cannot connect to the session bus: " + message);
    }
    return connection;
}

}  // namespace

struct LauncherEntryListener::Impl {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Update> updates;

    static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                          const gchar*, GVariant* parameters, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // g_variant_get needs a format that fits the value, so signals with another signature are
        // dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})")))
            return;
        const gchar* app_uri = nullptr;
        GVariant* dict = nullptr;
        // app_uri points into parameters and needs no free; dict is a new reference, released once
        // its properties are converted.
        g_variant_get(parameters, "(&s@a{sv})", &app_uri, &dict);
        Update update{sender, path, app_uri, properties_of(dict)};
        g_variant_unref(dict);
        // Taken only after the conversion, so waiters are held up just for the append.
        std::lock_guard lock(self->mutex);
        self->updates.push_back(std::move(update));
        self->changed.notify_all();
    }
};

LauncherEntryListener::LauncherEntryListener(const std::string& bus_address)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->connection = connect(bus_address);
    // Subscribed with the listener's context as the thread default, so that
    // its thread delivers the signals.
    g_main_context_push_thread_default(m_impl->context);
    // The null sender and object path accept the signal from any application. on_signal receives
    // the bare Impl pointer, so Impl must outlive the subscription.
    m_impl->subscription = g_dbus_connection_signal_subscribe(
        m_impl->connection, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, Impl::on_signal, m_impl.get(), nullptr);
    g_main_context_pop_thread_default(m_impl->context);
    // The match rule is in place once a call after it has come back.
    GVariant* reply = g_dbus_connection_call_sync(
        m_impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    // The reply's content is not needed, only its arrival; it is null if the call failed or took
    // over 10 seconds.
    if (reply)
        g_variant_unref(reply);
    m_impl->thread = std::thread([impl = m_impl.get()] {
        g_main_context_push_thread_default(impl->context);
        g_main_loop_run(impl->loop);
        g_main_context_pop_thread_default(impl->context);
    });
}

LauncherEntryListener::~LauncherEntryListener() {
    g_main_loop_quit(m_impl->loop);
    // After the join no on_signal call can be running, so the subscription, connection and context
    // can be taken down.
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    g_dbus_connection_signal_unsubscribe(m_impl->connection, m_impl->subscription);
    g_dbus_connection_close_sync(m_impl->connection, nullptr, nullptr);
    g_object_unref(m_impl->connection);
    g_main_loop_unref(m_impl->loop);
    g_main_context_unref(m_impl->context);
}

// count is a one-based position among all updates received so far and must be at least 1: 3 waits
// until three have arrived and returns updates[2]. Updates are not consumed, so asking for the
// same count again gives the same one.
std::optional<LauncherEntryListener::Update> LauncherEntryListener::wait_for_update(
    size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_impl->mutex);
    if (!m_impl->changed.wait_for(lock, deadline,
                                  [&] { return m_impl->updates.size() >= count; })) {
        return std::nullopt;
    }
    return m_impl->updates[count - 1];
}

std::optional<std::pair<std::string, Json>> LauncherEntryListener::query(
    const std::string& sender, const std::string& object_path) {
    // GDBus checks the reply against the given type, so a mismatched reply, like an error or a
    // timeout after 10 seconds, comes back as null and gives an empty result.
    GVariant* reply = g_dbus_connection_call_sync(
        m_impl->connection, sender.c_str(), object_path.c_str(),
        "com.canonical.Unity.LauncherEntry", "Query", nullptr, G_VARIANT_TYPE("(sa{sv})"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    const gchar* app_uri = nullptr;
    GVariant* dict = nullptr;
    g_variant_get(reply, "(&s@a{sv})", &app_uri, &dict);
    // Built before the unrefs because app_uri points into reply; the pair's string takes a copy.
    std::pair<std::string, Json> out{app_uri, properties_of(dict)};
    g_variant_unref(dict);
    g_variant_unref(reply);
    return out;
}

}  // namespace lv::test
