// The launcher entry of the Unity dock protocol, which KDE Plasma, Dash to
// Dock and Plank follow: the application broadcasts `Update` with its
// desktop entry's URI and the properties that changed, and answers `Query`
// for a dock that starts later.
#include "platform/launcher_entry.h"

#include <gio/gio.h>

#include <algorithm>
#include <cassert>

#include "base/log.h"
#include "platform/event_loop.h"
#include "platform/gtk/gobject_ptr.h"

namespace lv::platform {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

// Describes the object that connection() exports. The interface name must stay equal to
// kInterface, under which update() sends its signals, and the argument types must match the
// "(s@a{sv})" tuples built below.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg type="s" name="app_uri" direction="out"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
    <signal name="Update">
      <arg type="s" name="app_uri"/>
      <arg type="a{sv}" name="properties"/>
    </signal>
  </interface>
</node>)xml";

// An object path element may hold only letters, digits and "_".
std::string path_element(std::string_view text) {
    // Other bytes become "_" and two hex digits: "my-app.x" gives "my_2dapp_2ex". "_" itself
    // becomes "_5f", so two different ids cannot end up with the same path.
    std::string out;
    // Unsigned, because a byte from 0x80 up would otherwise be negative where char is signed, and
    // so would the index into hex.
    for (const unsigned char c : text) {
        if (g_ascii_isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789abcdef";
            out += '_';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // An empty path element is not valid in D-Bus. No other text yields a lone "_".
    return out.empty() ? "_" : out;
}

}  // namespace

struct LauncherEntry::Native {
    std::string app_uri;
    std::string object_path;
    // Empty means hidden, which differs from zero: a count of 0 is still sent as visible.
    std::optional<int64_t> count;
    std::optional<double> progress;
    gtk::GObjectPtr<GDBusConnection> bus;
    // 0 while nothing is exported; the destructor relies on that.
    guint registration = 0;
    // Tells that the bus was tried, not that it was reached.
    bool connected = false;

    // Sends all four properties each time, so a dock needs no earlier state. With no count it
    // holds "count" 0 and "count-visible" false. The result is a floating reference, which the
    // enclosing g_variant_new() takes over.
    GVariant* properties() const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
        g_variant_builder_add(&b, "{sv}", "count-visible",
                              g_variant_new_boolean(count.has_value()));
        g_variant_builder_add(&b, "{sv}", "progress", g_variant_new_double(progress.value_or(0)));
        g_variant_builder_add(&b, "{sv}", "progress-visible",
                              g_variant_new_boolean(progress.has_value()));
        return g_variant_builder_end(&b);
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer data) {
        auto* self = static_cast<Native*>(data);
        if (std::string_view(method) != "Query") {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
            return;
        }
        // "@a{sv}" inserts the finished dictionary as it is. The reply carries the current values,
        // so a dock that starts late catches up.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(s@a{sv})", self->app_uri.c_str(), self->properties()));
    }

    // The session bus, reached on first use: most programs never set a badge.
    GDBusConnection* connection() {
        if (connected)
            return bus.get();
        // Set before the attempt, so a missing bus is looked for once and later updates return
        // quickly.
        connected = true;
        GError* raw = nullptr;
        // Blocks until the bus answers or fails, so the first set_count() or set_progress() bears
        // the wait.
        bus = gtk::GObjectPtr<GDBusConnection>::adopt(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        gtk::GErrorPtr error(raw);
        if (!bus) {
            log::debug("launcher entry: no session bus (" +
                       std::string(error ? error->message : "no address") + ")");
            return nullptr;
        }
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
        raw = nullptr;
        // GDBus keeps `this` for on_method(). The Native lives on the heap behind m_native, so its
        // address holds until the destructor unregisters it.
        registration = g_dbus_connection_register_object(
            bus.get(), object_path.c_str(), info->interfaces[0], &vtable, this, nullptr, &raw);
        error.reset(raw);
        // The registration keeps its own reference to the interface description.
        g_dbus_node_info_unref(info);
        if (!registration) {
            // The signals still reach the docks; only a late dock's query goes unanswered.
            log::debug("launcher entry: cannot export " + object_path + " (" +
                       std::string(error ? error->message : "unknown error") + ")");
        }
        return bus.get();
    }

    void update() {
        GDBusConnection* c = connection();
        if (!c)
            return;
        GError* raw = nullptr;
        // The null destination makes this a broadcast. A failure is only logged: the values stay
        // stored and go out with the next update.
        g_dbus_connection_emit_signal(c, nullptr, object_path.c_str(), kInterface, "Update",
                                      g_variant_new("(s@a{sv})", app_uri.c_str(), properties()),
                                      &raw);
        gtk::GErrorPtr error(raw);
        if (error)
            log::debug("launcher entry: update not sent (" + std::string(error->message) + ")");
    }
};

LauncherEntry::LauncherEntry(const std::string& desktop_id) : m_native(std::make_unique<Native>()) {
    m_native->app_uri = "application://" + desktop_id;
    // The URI keeps the desktop id unchanged, while the path needs it escaped: "demo.desktop" ends
    // the path as "demo_2edesktop".
    m_native->object_path = "/com/canonical/unity/launcherentry/" + path_element(desktop_id);
}

LauncherEntry::~LauncherEntry() {
    // Without this a later Query would reach a freed Native. It runs before the members are
    // destroyed, while bus still holds its reference.
    if (m_native->registration)
        g_dbus_connection_unregister_object(m_native->bus.get(), m_native->registration);
}

// Stores the value first, since update() reads it from the fields. An empty value hides the badge,
// and setting the same value again broadcasts again.
void LauncherEntry::set_count(std::optional<int64_t> count) {
    assert(EventLoop::is_main_thread());
    m_native->count = count;
    m_native->update();
}

void LauncherEntry::set_progress(std::optional<double> progress) {
    assert(EventLoop::is_main_thread());
    if (progress)
        progress = std::clamp(*progress, 0.0, 1.0);
    m_native->progress = progress;
    m_native->update();
}

std::optional<int64_t> LauncherEntry::count() const {
    return m_native->count;
}

// The value after clamping, kept even when no bus was reached.
std::optional<double> LauncherEntry::progress() const {
    return m_native->progress;
}

}  // namespace lv::platform
