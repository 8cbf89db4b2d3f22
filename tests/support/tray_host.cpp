/*
 * Plays both desktop sides of the StatusNotifier tray protocol over D-Bus, so that a tray item can
 * be tested without a desktop. TestTrayWatcher owns the watcher name and serves its object from a
 * thread with its own main loop; items register there, and the test reads or awaits them under a
 * mutex. TrayHostClient acts as the panel: it calls one item by its bus name, blocking for each
 * reply, and turns the GVariant answers into plain structs. The two share only the connect helper,
 * and each has a connection of its own.
 */
#include "tests/support/tray_host.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lv::test {
namespace {

// GDBus checks incoming calls against this description before on_method runs, so the handler can
// unpack its argument without testing the type. The handlers match these names as strings, so a
// change here needs one there.
constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg type="s"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg type="s"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// Opens a private connection rather than the process-wide shared one, so the caller must close and
// unref it. The message-bus flag makes GDBus say Hello, which gives the connection its unique
// name. Throws on failure.
GDBusConnection* connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        // Copied before the error that owns the text is freed.
        std::string message = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        throw std::runtime_error("cannot connect to the session bus: " + message);
    }
    return connection;
}

}  // namespace

// ---------------------------------------------------------------------------
// TestTrayWatcher

struct TestTrayWatcher::Impl {
    std::string address;
    std::thread thread;
    // Members are initialised in order of declaration, so the context must stay above the loop
    // built on it.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::mutex mutex;
    std::condition_variable changed;
    // Becomes true once startup is over, whether it worked or not; `failure` tells which.
    bool started = false;
    std::string failure;
    // Only ever appended to, so an item keeps its index and an item registering twice is listed
    // twice.
    std::vector<std::string> items;
    bool host = true;
    GDBusConnection* serving = nullptr;  // the connection, while serving

    // Runs on the serving thread, because the object is registered while `context` is that
    // thread's default.
    static void on_method(GDBusConnection* connection, const gchar* sender, const gchar*,
                          const gchar*, const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            // Borrowed from `parameters`. With a caller :1.7, "/StatusNotifierItem" becomes
            // ":1.7/StatusNotifierItem", while a plain bus name is kept as it is.
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // A path alone names an object of the caller.
            std::string name = service[0] == '/' ? std::string(sender) + service : service;
            // Has to come before the push_back below, which moves `name` away.
            g_dbus_connection_emit_signal(
                connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                "StatusNotifierItemRegistered", g_variant_new("(s)", name.c_str()), nullptr);
            std::lock_guard lock(self->mutex);
            self->items.push_back(std::move(name));
            self->changed.notify_all();
        }
        // Every method ends in an empty reply. RegisterStatusNotifierHost does nothing else:
        // whether a host is present is decided by the test through `host`, not by callers.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view name(property);
        if (name == "IsStatusNotifierHostRegistered") {
            std::lock_guard lock(self->mutex);
            return g_variant_new_boolean(self->host);
        }
        if (name == "ProtocolVersion")
            return g_variant_new_int32(0);
        // GDBus asks only for properties in the XML, so this must be the list of items. The type
        // is given to the builder up front, which makes an empty list valid too.
        std::lock_guard lock(self->mutex);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (const auto& item : self->items)
            g_variant_builder_add(&b, "s", item.c_str());
        return g_variant_builder_end(&b);
    }

    // The whole life of the serving thread. Success and failure both report through `started` and
    // then share the cleanup at the end; only success runs the loop in between.
    void serve() {
        g_main_context_push_thread_default(context);
        GDBusConnection* connection = nullptr;
        guint registration = 0;
        try {
            connection = connect(address);
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
            static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
            // The object is in place before the name is requested, so whoever sees the name appear
            // can already call it.
            registration = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher",
                                                             info->interfaces[0], &vtable, this,
                                                             nullptr, nullptr);
            // The registration holds its own reference to the interface description.
            g_dbus_node_info_unref(info);
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
            // Stays 0 if the call fails, so a failed request is reported like a name owned by
            // someone else.
            guint32 answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            if (answer != 1)
                throw std::runtime_error("the watcher name is taken");
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            failure = e.what();
        }
        {
            // The constructor sleeps until this point, so it must be reached on failure as well.
            std::lock_guard lock(mutex);
            started = true;
            if (failure.empty())
                serving = connection;
            changed.notify_all();
        }
        if (failure.empty())
            g_main_loop_run(loop);
        {
            // Cleared under the lock before the connection is closed, so set_host can't emit a
            // signal on a closed connection.
            std::lock_guard lock(mutex);
            serving = nullptr;
        }
        if (registration)
            g_dbus_connection_unregister_object(connection, registration);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context);
    }
};

// Returns only when the watcher name is owned, so a program started afterwards finds the watcher
// at once. Throws if the bus can't be reached or the name is taken.
TestTrayWatcher::TestTrayWatcher(const std::string& bus_address, bool host)
    : m_impl(std::make_unique<Impl>()) {
    // Both fields are set before the thread exists and so need no lock.
    m_impl->address = bus_address;
    m_impl->host = host;
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->serve(); });
    std::unique_lock lock(m_impl->mutex);
    m_impl->changed.wait(lock, [&] { return m_impl->started; });
    if (!m_impl->failure.empty()) {
        // The lock must go before the join, because serve takes the mutex once more on its way out
        // and would wait forever. The join must come before the throw, since destroying a joinable
        // std::thread ends the program.
        const std::string failure = m_impl->failure;
        lock.unlock();
        m_impl->thread.join();
        throw std::runtime_error(failure);
    }
}

TestTrayWatcher::~TestTrayWatcher() {
    g_main_loop_quit(m_impl->loop);
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    // The thread uses the loop and its context until its last line, so both are released only
    // after the join.
    g_main_loop_unref(m_impl->loop);
    g_main_context_unref(m_impl->context);
}

// Changes the property and emits the matching signal under one lock, so what a client reads after
// the signal agrees with it, unless the host has changed again.
void TestTrayWatcher::set_host(bool host) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->host = host;
    if (m_impl->serving) {
        g_dbus_connection_emit_signal(
            m_impl->serving, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
            nullptr);
    }
}

std::vector<std::string> TestTrayWatcher::items() {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->items;
}

// `count` starts at 1: a call with 2 waits for two registrations and returns items[1], the second.
// Earlier registrations count, so it may return at once.
std::optional<std::string> TestTrayWatcher::wait_for_item(size_t count,
                                                          std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_impl->mutex);
    if (!m_impl->changed.wait_for(lock, deadline, [&] { return m_impl->items.size() >= count; })) {
        return std::nullopt;
    }
    return m_impl->items[count - 1];
}

// ---------------------------------------------------------------------------
// TrayHostClient

struct TrayHostClient::Impl {
    GDBusConnection* connection = nullptr;
    // The bus name that the calls below are sent to.
    std::string service;

    // Text of the latest failure in call(); a later success does not clear it.
    std::string last_error;

    // Blocks for at most ten seconds. Takes over floating `args` and returns a reply the caller
    // must unref, or null with last_error set. With a `reply_type`, a reply of another type counts
    // as a failure; null accepts any.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                   const char* reply_type) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(connection, service.c_str(), path, interface, method, args,
                                        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (error) {
            last_error = error->message;
            g_error_free(error);
        }
        return reply;
    }

    // The value of an item property, or null.
    GVariant* property(const std::string& name) {
        GVariant* reply =
            call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        // Get wraps the value in a variant; "v" unwraps it and gives a new reference, which passes
        // to the caller.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
};

TrayHostClient::TrayHostClient(const std::string& bus_address, std::string service)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->connection = connect(bus_address);
    m_impl->service = std::move(service);
}

TrayHostClient::~TrayHostClient() {
    g_dbus_connection_close_sync(m_impl->connection, nullptr, nullptr);
    g_object_unref(m_impl->connection);
}

const std::string& TrayHostClient::last_error() const {
    return m_impl->last_error;
}

// Asks the bus itself, not the item, so it bypasses Impl::call and leaves last_error untouched
// when it fails.
std::optional<uint32_t> TrayHostClient::owner_pid() {
    GVariant* reply = g_dbus_connection_call_sync(
        m_impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", m_impl->service.c_str()),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
}

std::optional<std::string> TrayHostClient::string_property(const std::string& name) {
    GVariant* value = m_impl->property(name);
    if (!value)
        return std::nullopt;
    std::optional<std::string> out;
    // Object paths count as strings because the item's Menu property is one. A value of another
    // type gives nullopt, just like a failed call, but without setting last_error.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        out = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    return out;
}

std::optional<bool> TrayHostClient::bool_property(const std::string& name) {
    GVariant* value = m_impl->property(name);
    if (!value)
        return std::nullopt;
    std::optional<bool> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        out = g_variant_get_boolean(value);
    g_variant_unref(value);
    return out;
}

namespace {

std::vector<TrayHostClient::Pixmap> pixmaps_of(GVariant* array) {
    std::vector<TrayHostClient::Pixmap> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // "@ay" gives a new reference each time round and g_variant_iter_next does not release it,
    // hence the unref in the body.
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
        gsize size = 0;
        const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
        out.push_back({width, height, std::vector<uint8_t>(data, data + size)});
        g_variant_unref(bytes);
    }
    return out;
}

// Converts one (id, properties, children) node and, by recursion, everything below it. For example
// (0, {}, [<(1, {label: "Quit"}, [])>]) becomes entry 0 with one child: id 1, label "Quit", type
// "standard".
TrayHostClient::MenuEntry entry_of(GVariant* layout) {
    TrayHostClient::MenuEntry entry;
    entry.type = "standard";
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &entry.id, &props, &children);
    const gchar* text = nullptr;
    // A lookup fails alike for a missing key and for a value of the wrong type, and then the entry
    // keeps its default. "&s" borrows from `props`, so the text is copied before `props` is
    // released.
    if (g_variant_lookup(props, "label", "&s", &text))
        entry.label = text;
    if (g_variant_lookup(props, "type", "&s", &text))
        entry.type = text;
    // The lookup writes a whole gboolean, which is an int, so it goes through a local.
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled))
        entry.enabled = enabled;
    if (g_variant_lookup(props, "toggle-type", "&s", &text))
        entry.toggle_type = text;
    g_variant_lookup(props, "toggle-state", "i", &entry.toggle_state);
    if (GVariant* icon = g_variant_lookup_value(props, "icon-data", G_VARIANT_TYPE_BYTESTRING)) {
        gsize size = 0;
        const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(icon, &size, 1));
        entry.icon_data.assign(data, data + size);
        g_variant_unref(icon);
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    // Children come boxed in variants; "v" unwraps each into a new reference, released after the
    // recursive call.
    while (g_variant_iter_next(&iter, "v", &child)) {
        entry.children.push_back(entry_of(child));
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return entry;
}

}  // namespace

// An empty vector means the item answered with no pixmaps; nullopt means it could not be asked.
std::optional<std::vector<TrayHostClient::Pixmap>> TrayHostClient::icon_pixmaps() {
    GVariant* value = m_impl->property("IconPixmap");
    if (!value)
        return std::nullopt;
    auto out = pixmaps_of(value);
    g_variant_unref(value);
    return out;
}

std::optional<TrayHostClient::ToolTip> TrayHostClient::tooltip() {
    GVariant* value = m_impl->property("ToolTip");
    if (!value)
        return std::nullopt;
    ToolTip tip;
    const gchar* icon = nullptr;
    const gchar* title = nullptr;
    const gchar* description = nullptr;
    GVariant* pixmaps = nullptr;
    // The order follows the wire format, with the pixmaps between icon name and title. The three
    // strings are borrowed from `value` and must be copied before its unref.
    g_variant_get(value, "(&s@a(iiay)&s&s)", &icon, &pixmaps, &title, &description);
    tip.icon_name = icon;
    tip.pixmaps = pixmaps_of(pixmaps).size();
    tip.title = title;
    tip.description = description;
    g_variant_unref(pixmaps);
    g_variant_unref(value);
    return tip;
}

// True means that the item answered without an error, not that the action had any visible effect.
bool TrayHostClient::call(const std::string& method, int x, int y) {
    GVariant* reply = m_impl->call("/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   method.c_str(), g_variant_new("(ii)", x, y), nullptr);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

bool TrayHostClient::provide_activation_token(const std::string& token) {
    GVariant* reply =
        m_impl->call("/StatusNotifierItem", "org.kde.StatusNotifierItem",
                     "ProvideXdgActivationToken", g_variant_new("(s)", token.c_str()), nullptr);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

// Reads the menu's path from the item on each call, then fetches the whole tree: from the root 0,
// with depth -1 for all levels and an empty name list for all properties.
std::optional<TrayHostClient::MenuEntry> TrayHostClient::menu_layout() {
    const auto path = string_property("Menu");
    if (!path)
        return std::nullopt;
    GVariant* reply = m_impl->call(path->c_str(), "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                   "(u(ia{sv}av))");
    if (!reply)
        return std::nullopt;
    // Child 0 of the reply is the layout's revision; child 1 is the root node.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    // Setting LV_DUMP in the environment prints the raw layout with its types to stderr, to help
    // when a menu test fails.
    if (getenv("LV_DUMP")) {
        gchar* t = g_variant_print(layout, TRUE);
        fprintf(stderr, "%s\n", t);
        g_free(t);
    }
    auto entry = entry_of(layout);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entry;
}

// `id` is an entry's id as reported by menu_layout, not its position. False if the item has no
// readable Menu path or the event call fails.
bool TrayHostClient::click_menu_item(int id) {
    const auto path = string_property("Menu");
    if (!path)
        return false;
    GVariant* reply =
        m_impl->call(path->c_str(), "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace lv::test
