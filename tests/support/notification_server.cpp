/*
 * Serves the notifications interface over GDBus and records what arrives. The constructor
 * connects, registers the object and requests the name, then starts a thread that runs a main loop
 * on a private context. Method calls are handled on that thread, which stores them under the mutex
 * and wakes the waiting test threads. Signals that play the user's part go out from the test's own
 * thread over the same connection. Destruction stops the thread first and only then takes the
 * object, the name and the connection away.
 */
#include "tests/support/notification_server.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace lv::test {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr auto kStartDeadline = 30s;
// Bounds the goodbye to the bus, which may already be gone or stuck.
constexpr int kReleaseTimeoutMs = 5000;

// GDBus checks the arguments of incoming calls against this description before it calls the
// handler, so the handlers unpack them without testing their types. The types here must therefore
// stay in step with the format strings in `on_notify` and `on_close_notification`, and with the
// replies.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="protocol_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
    <signal name="ActionInvoked">
      <arg name="id" type="u"/>
      <arg name="action_key" type="s"/>
    </signal>
    <signal name="ActivationToken">
      <arg name="id" type="u"/>
      <arg name="activation_token" type="s"/>
    </signal>
  </interface>
</node>)";

// Makes a unique_ptr deleter out of a GLib release function. The function is part of the type, so
// the pointer carries no extra state.
template <auto release>
struct Releaser {
    // A template because some of the functions take a typed pointer and others, such as g_free, a
    // void one.
    template <class T>
    void operator()(T* p) const {
        release(p);
    }
};

using ErrorPtr = std::unique_ptr<GError, Releaser<g_error_free>>;
using VariantPtr = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;
using CharPtr = std::unique_ptr<char, Releaser<g_free>>;
using ContextPtr = std::unique_ptr<GMainContext, Releaser<g_main_context_unref>>;
using LoopPtr = std::unique_ptr<GMainLoop, Releaser<g_main_loop_unref>>;
using SourcePtr = std::unique_ptr<GSource, Releaser<g_source_unref>>;
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, Releaser<g_dbus_node_info_unref>>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, Releaser<g_object_unref>>;
using CancellablePtr = std::unique_ptr<GCancellable, Releaser<g_object_unref>>;

std::string message_of(const ErrorPtr& error) {
    return error ? error->message : "unknown error";
}

// Never below 1: a call 250 ms past the deadline would otherwise pass -250, and GDBus accepts no
// negative timeout but -1, which means its default.
int remaining_ms(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 1));
}

// Connecting may stall on a bus that accepts but never answers, so a watchdog
// cancels it at the deadline.
ConnectionPtr connect(const std::string& address, std::chrono::steady_clock::time_point until) {
    // Declared before the thread, as are the mutex, condition and flag, because the watchdog uses
    // them by reference until it is joined.
    CancellablePtr cancellable(g_cancellable_new());
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate covers a connection that is made before the watchdog starts to wait:
        // `done` is then already true and it returns at once, although the notification came too
        // early for it.
        if (!finished.wait_until(lock, until, [&] { return done; }))
            g_cancellable_cancel(cancellable.get());
    });
    GError* raw = nullptr;
    ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), &raw));
    ErrorPtr error(raw);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    // Joined before the check below, since throwing past a joinable thread would end the whole
    // program.
    watchdog.join();
    if (!connection)
        throw std::runtime_error("cannot connect to the session bus: " + message_of(error));
    return connection;
}

// Runs on the server's thread as a source callback; returning G_SOURCE_REMOVE makes it run once.
gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

// The mutex guards the recorded calls and the id bookkeeping, which the server's thread writes and
// test threads read. The other fields are set before the thread starts and stay unchanged until it
// has been joined, so they are read without the lock.
struct NotificationServer::Impl {
    ContextPtr context{g_main_context_new()};
    LoopPtr loop{g_main_loop_new(context.get(), FALSE)};
    ConnectionPtr connection;
    guint registration = 0;
    bool owns_name = false;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Notification> notifications;
    std::vector<uint32_t> close_calls;
    std::set<uint32_t> issued;
    uint32_t next_id = 1;

    // Also cleans up after a constructor that threw halfway: each step tests whether its part was
    // reached, through `thread`, `connection`, `registration` and `owns_name`.
    ~Impl() {
        if (thread.joinable()) {
            // Quitting through the loop's own context cannot be lost, even
            // when the thread has not reached g_main_loop_run yet.
            SourcePtr source(g_idle_source_new());
            // Idle sources normally give way to others; the raised priority puts the quit ahead of
            // method calls that still wait in the context.
            g_source_set_priority(source.get(), G_PRIORITY_HIGH);
            g_source_set_callback(source.get(), quit_loop, loop.get(), nullptr);
            g_source_attach(source.get(), context.get());
            thread.join();
        }
        if (!connection)
            return;
        // With the thread gone, no handler runs while the object goes away.
        if (registration)
            g_dbus_connection_unregister_object(connection.get(), registration);
        // Errors are ignored from here on, since a destructor has no one to report them to. The
        // closed check avoids a pointless call when the bus has already gone.
        if (owns_name && !g_dbus_connection_is_closed(connection.get())) {
            VariantPtr reply(g_dbus_connection_call_sync(
                connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kName),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kReleaseTimeoutMs, nullptr,
                nullptr));
        }
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }

    // Takes over the floating `parameters`, so callers pass a fresh g_variant_new without
    // releasing it. The signal is only queued here; callers send it on its way with `flush`.
    void emit(const char* signal, GVariant* parameters) {
        GError* raw = nullptr;
        const bool sent = g_dbus_connection_emit_signal(connection.get(), nullptr, kPath,
                                                        kInterface, signal, parameters, &raw);
        ErrorPtr error(raw);
        if (!sent)
            throw std::runtime_error(std::string("cannot send ") + signal + ": " +
                                     message_of(error));
    }

    // Blocks until the queued messages are written out, so a test that goes on to wait for the
    // application's reaction is not waiting for a signal still held in this process.
    void flush() {
        GError* raw = nullptr;
        const bool flushed = g_dbus_connection_flush_sync(connection.get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (!flushed)
            throw std::runtime_error("cannot flush the bus connection: " + message_of(error));
    }

    void on_notify(const gchar* sender, GVariant* parameters, GDBusMethodInvocation* invocation) {
        Notification n{};
        n.sender = sender ? sender : "";
        const gchar* app_name = nullptr;
        const gchar* app_icon = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        GVariant* actions = nullptr;
        GVariant* hints = nullptr;
        // The & formats lend pointers into `parameters`, which is why the strings are copied
        // below. The @ formats hand over new references, which the two owners release.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &n.replaces_id, &app_icon,
                      &summary, &body, &actions, &hints, &n.expire_timeout);
        const VariantPtr actions_owner(actions);
        const VariantPtr hints_owner(hints);
        n.app_name = app_name;
        n.app_icon = app_icon;
        n.summary = summary;
        n.body = body;

        GVariantIter iter;
        g_variant_iter_init(&iter, actions);
        const gchar* action = nullptr;
        // The list is kept flat: one action "default" labelled "Open" becomes two entries.
        while (g_variant_iter_next(&iter, "&s", &action))
            n.actions.emplace_back(action);

        g_variant_iter_init(&iter, hints);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // Each round yields a new reference to the value, released at the end of the round; the
        // key is only borrowed.
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            const VariantPtr value_owner(value);
            const CharPtr printed(g_variant_print(value, FALSE));
            // Printed without type annotations, so a byte 1 is stored as 0x01, while a string
            // keeps its quotes: 'mail'. Expected values in tests need the same form.
            n.hints[key] = printed.get();
        }

        {
            std::lock_guard lock(mutex);
            // Replacing keeps the id only of a notification this server gave,
            // as a real server does; anything else is a new one.
            if (n.replaces_id != 0 && issued.contains(n.replaces_id)) {
                // For example, a first call with replaces_id 0 gets id 1, a second with
                // replaces_id 1 gets 1 again, and a third with replaces_id 9 gets 2. Ids are not
                // removed from `issued` on closing, so a closed notification can still be
                // replaced.
                n.id = n.replaces_id;
            } else {
                n.id = next_id++;
                issued.insert(n.id);
            }
            // A replacement is appended too, not written over the old entry, so counts passed to
            // `wait_for_notification` are counts of Notify calls.
            notifications.push_back(n);
            changed.notify_all();
        }
        // Answered after the record is stored: once the application knows its id, the test can
        // already find the notification. The lock is released by then, so sending does not hold up
        // the readers.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    }

    // The id is not looked up in `issued`; one that was never given is recorded, signalled and
    // answered in the same way.
    void on_close_notification(GVariant* parameters, GDBusMethodInvocation* invocation) {
        uint32_t id = 0;
        g_variant_get(parameters, "(u)", &id);
        {
            std::lock_guard lock(mutex);
            close_calls.push_back(id);
            changed.notify_all();
        }
        // 3: closed by a call to CloseNotification.
        g_dbus_connection_emit_signal(connection.get(), nullptr, kPath, kInterface,
                                      "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
        // Null stands for an empty reply, which fits a method without out arguments.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Entry point for every method call, on the server's thread. Each branch must answer the
    // invocation exactly once, or the caller would wait until its own timeout. `data` is the Impl
    // given at registration, which outlives the thread.
    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view name(method);
        if (name == "Notify") {
            self->on_notify(sender, parameters, invocation);
        } else if (name == "CloseNotification") {
            self->on_close_notification(parameters, invocation);
        } else if (name == "GetCapabilities") {
            static const gchar* const kCapabilities[] = {"actions", "body", "persistence", nullptr};
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(^as)", kCapabilities));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "lv-test", "lumevarde", "1", "1.2"));
        } else {
            // GDBus itself refuses methods that kXml does not list, so this is reached only when a
            // method is added there without a branch here.
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s here", method);
        }
    }

    void register_object() {
        GError* raw = nullptr;
        const NodeInfoPtr info(g_dbus_node_info_new_for_xml(kXml, &raw));
        ErrorPtr error(raw);
        if (!info)
            throw std::runtime_error("bad interface description: " + message_of(error));
        // No property handlers, as the interface declares no properties.
        static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
        // Registered with the server's context as the thread default, so that
        // its thread serves the calls.
        g_main_context_push_thread_default(context.get());
        // `raw` is still null here, as GLib requires of an error location, because a failed parse
        // has already thrown.
        registration = g_dbus_connection_register_object(
            connection.get(), kPath, info->interfaces[0], &vtable, this, nullptr, &raw);
        // Popped before any throw, so that the constructor's calling thread gets its former
        // default context back in either case.
        g_main_context_pop_thread_default(context.get());
        error.reset(raw);
        if (!registration)
            throw std::runtime_error("cannot register the notifications object: " +
                                     message_of(error));
    }

    // Runs after `register_object`, so an application that calls as soon as the name appears finds
    // the object in place.
    void own_name(std::chrono::steady_clock::time_point until) {
        GError* raw = nullptr;
        // Not queued: a second server on the bus is a mistake of the test.
        VariantPtr reply(g_dbus_connection_call_sync(
            connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", kName, static_cast<guint32>(G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE)),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, remaining_ms(until), nullptr, &raw));
        ErrorPtr error(raw);
        if (!reply)
            throw std::runtime_error(std::string("cannot own ") + kName + ": " + message_of(error));
        // With queueing refused, a name held by another connection gives 3, which leads to the
        // throw below; `owns_name` then stays false and the destructor does not try to release it.
        guint32 answer = 0;
        g_variant_get(reply.get(), "(u)", &answer);
        // 1: now the primary owner; 4: was already.
        if (answer != 1 && answer != 4)
            throw std::runtime_error(std::string(kName) + " is taken on the bus");
        owns_name = true;
    }
};

NotificationServer::NotificationServer(const std::string& bus_address)
    : m_impl(std::make_unique<Impl>()) {
    // One deadline for both steps: if connecting takes 20 s, the name request has 10 s left.
    const auto until = std::chrono::steady_clock::now() + kStartDeadline;
    m_impl->connection = connect(bus_address, until);
    m_impl->register_object();
    m_impl->own_name(until);
    // Calls that came in meanwhile wait in the context for the thread.
    m_impl->thread = std::thread([impl = m_impl.get()] {
        // Pushed on this thread as well, so that asynchronous GLib work begun in a handler would
        // report back to this loop.
        g_main_context_push_thread_default(impl->context.get());
        g_main_loop_run(impl->loop.get());
        g_main_context_pop_thread_default(impl->context.get());
    });
}

// Defined here because unique_ptr can only delete Impl where its definition is complete.
NotificationServer::~NotificationServer() = default;

std::optional<NotificationServer::Notification> NotificationServer::wait_for_notification(
    size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_impl->mutex);
    // A notification that arrived before the call counts too, so there is no race between
    // triggering one and waiting for it.
    if (!m_impl->changed.wait_for(lock, deadline,
                                  [&] { return m_impl->notifications.size() >= count; })) {
        return std::nullopt;
    }
    // A count of 0 passes the wait at once and would index element -1 below.
    if (count == 0)
        return std::nullopt;
    return m_impl->notifications[count - 1];
}

// Returns a copy, since the server's thread may append to the list as soon as the lock is
// released.
std::vector<NotificationServer::Notification> NotificationServer::notifications() {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->notifications;
}

bool NotificationServer::wait_for_close_call(uint32_t id, std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_impl->mutex);
    // Looks through all calls so far and removes none, so an earlier close satisfies the wait at
    // once, and so does a second wait for the same id.
    return m_impl->changed.wait_for(lock, deadline, [&] {
        return std::ranges::find(m_impl->close_calls, id) != m_impl->close_calls.end();
    });
}

std::vector<uint32_t> NotificationServer::close_calls() {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->close_calls;
}

// Throws when a signal cannot be sent. The id is passed on unchecked, so a test can also name a
// notification that was never shown.
void NotificationServer::activate(uint32_t id, const std::string& action_key,
                                  const std::string& activation_token) {
    // The token comes first so that the application has it when it acts.
    if (!activation_token.empty()) {
        m_impl->emit("ActivationToken", g_variant_new("(us)", id, activation_token.c_str()));
    }
    m_impl->emit("ActionInvoked", g_variant_new("(us)", id, action_key.c_str()));
    // One flush serves both signals, which leave in the order they were queued.
    m_impl->flush();
}

// Adds nothing to `close_calls`, which holds only what the application asked to close.
void NotificationServer::close(uint32_t id, uint32_t reason) {
    m_impl->emit("NotificationClosed", g_variant_new("(uu)", id, reason));
    m_impl->flush();
}

}  // namespace lv::test
