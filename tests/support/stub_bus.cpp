/*
 * Plays the bus's side of D-Bus on a private Unix socket, so that a test decides when a name
 * request is granted. The constructor opens the socket and starts a thread whose main loop accepts
 * connections; their messages arrive on GDBus's worker thread, where a filter hands them to
 * State::handle. RequestName calls are parked in `held` until answer_name_requests sets a flag and
 * replies to them from the test's thread. Since these threads share the connection list, the held
 * calls and the flag, one mutex guards them.
 */
#include "tests/support/stub_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lv::test {

struct StubBus::State {
    TempDir dir{"lv_stub_bus"};
    std::string address;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusServer* server = nullptr;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<GDBusConnection*> connections;
    // Held name requests, each with the connection it came on.
    std::vector<std::pair<GDBusConnection*, GDBusMessage*>> held;
    bool answering_names = false;
    unsigned next_unique = 1;

    // The message takes over a floating `body`, and null gives a reply without values. Sending
    // keeps its own reference, so ours can be dropped at once; `call` stays with the caller.
    void reply(GDBusConnection* connection, GDBusMessage* call, GVariant* body) {
        GDBusMessage* reply = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_sender(reply, "org.freedesktop.DBus");
        if (body)
            g_dbus_message_set_body(reply, body);
        g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(reply);
    }

    void refuse(GDBusConnection* connection, GDBusMessage* call, const char* name,
                const std::string& text) {
        GDBusMessage* reply = g_dbus_message_new_method_error_literal(call, name, text.c_str());
        g_dbus_message_set_sender(reply, "org.freedesktop.DBus");
        g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(reply);
    }

    // On the connection's worker thread. Takes `message`; answers it or holds it.
    void handle(GDBusConnection* connection, GDBusMessage* message) {
        const auto type = g_dbus_message_get_message_type(message);
        const bool wants_reply =
            !(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
        // Calls that expect no reply stop here too, so a RequestName sent that way is never held.
        if (type != G_DBUS_MESSAGE_TYPE_METHOD_CALL || !wants_reply) {
            g_object_unref(message);
            return;
        }
        const char* destination = g_dbus_message_get_destination(message);
        const std::string member = g_dbus_message_get_member(message);
        if (!destination || std::string(destination) != "org.freedesktop.DBus") {
            refuse(connection, message, "org.freedesktop.DBus.Error.ServiceUnknown",
                   std::string("The name ") + (destination ? destination : "(none)") +
                       " was not provided by any .service files");
        } else if (member == "Hello") {
            std::string name;
            {
                std::lock_guard lock(mutex);
                name = ":1." + std::to_string(next_unique++);
            }
            reply(connection, message, g_variant_new("(s)", name.c_str()));
        } else if (member == "RequestName") {
            std::unique_lock lock(mutex);
            if (!answering_names) {
                // `message` now belongs to `held`, hence the return before the unref at the end.
                // The connection gets a reference of its own so that the later reply still has
                // somewhere to go.
                held.emplace_back(static_cast<GDBusConnection*>(g_object_ref(connection)), message);
                changed.notify_all();
                return;
            }
            lock.unlock();
            reply(connection, message, g_variant_new("(u)", 1u));
        } else if (member == "AddMatch" || member == "RemoveMatch") {
            reply(connection, message, nullptr);
        } else if (member == "GetNameOwner") {
            refuse(connection, message, "org.freedesktop.DBus.Error.NameHasNoOwner",
                   "The name does not have an owner");
        } else {
            refuse(connection, message, "org.freedesktop.DBus.Error.UnknownMethod",
                   "Unknown method " + member);
        }
        g_object_unref(message);
    }
};

namespace {

// The filter owns an incoming message and returns null to say it is used up. Otherwise GDBus would
// go on to dispatch the call itself and answer it with an error, even one being held. Outgoing
// messages pass unchanged.
GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                         gpointer data) {
    if (!incoming)
        return message;
    static_cast<StubBus::State*>(data)->handle(connection, message);
    return nullptr;
}

gboolean on_new_connection(GDBusServer*, GDBusConnection* connection, gpointer data) {
    auto* state = static_cast<StubBus::State*>(data);
    {
        std::lock_guard lock(state->mutex);
        // This reference keeps the connection open after the handler returns and lets the
        // destructor close it.
        state->connections.push_back(static_cast<GDBusConnection*>(g_object_ref(connection)));
    }
    // GDBus starts processing a connection's messages only after this signal's handlers have run,
    // so the filter sees even the first Hello.
    g_dbus_connection_add_filter(connection, on_message, state, nullptr);
    return TRUE;
}

}  // namespace

StubBus::StubBus() : m_state(std::make_shared<State>()) {
    State& s = *m_state;
    s.context = g_main_context_new();
    s.loop = g_main_loop_new(s.context, FALSE);
    // The server emits its signals in the context that is the thread default when it is created,
    // so the push has to come before that.
    g_main_context_push_thread_default(s.context);
    gchar* guid = g_dbus_generate_guid();
    GError* error = nullptr;
    s.server = g_dbus_server_new_sync(("unix:dir=" + s.dir.path().string()).c_str(),
                                      G_DBUS_SERVER_FLAGS_NONE, guid, nullptr, nullptr, &error);
    g_free(guid);
    if (!s.server) {
        ADD_FAILURE() << "stub bus: " << (error ? error->message : "cannot serve");
        g_clear_error(&error);
    } else {
        g_signal_connect(s.server, "new-connection", G_CALLBACK(on_new_connection), &s);
        g_dbus_server_start(s.server);
        // Names the socket made inside the directory. It is set before the thread starts and not
        // changed after, so address() needs no lock; it stays empty if the server failed.
        s.address = g_dbus_server_get_client_address(s.server);
    }
    g_main_context_pop_thread_default(s.context);
    s.thread = std::thread([&s] {
        g_main_context_push_thread_default(s.context);
        g_main_loop_run(s.loop);
        g_main_context_pop_thread_default(s.context);
    });
}

StubBus::~StubBus() {
    State& s = *m_state;
    // Queued as a source on the loop's own context, so it runs only once the loop is turning. A
    // direct quit from here could come before g_main_loop_run and be lost, and the join would then
    // hang.
    g_main_context_invoke(
        s.context,
        [](gpointer data) {
            auto* state = static_cast<State*>(data);
            if (state->server)
                g_dbus_server_stop(state->server);
            g_main_loop_quit(state->loop);
            return G_SOURCE_REMOVE;
        },
        &s);
    s.thread.join();
    std::vector<GDBusConnection*> connections;
    std::vector<std::pair<GDBusConnection*, GDBusMessage*>> held;
    {
        std::lock_guard lock(s.mutex);
        connections.swap(s.connections);
        held.swap(s.held);
    }
    // These requests are never answered; their callers see the connection close instead.
    for (auto& [connection, message] : held) {
        g_object_unref(message);
        g_object_unref(connection);
    }
    for (GDBusConnection* connection : connections) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    if (s.server)
        g_object_unref(s.server);
    g_main_loop_unref(s.loop);
    g_main_context_unref(s.context);
}

const std::string& StubBus::address() const {
    return m_state->address;
}

// Returns at once if a request is already held. After answer_name_requests nothing is held again,
// so a later call waits out the deadline.
bool StubBus::wait_for_held_name_request(std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, deadline, [&] { return !m_state->held.empty(); });
}

void StubBus::answer_name_requests() {
    std::vector<std::pair<GDBusConnection*, GDBusMessage*>> held;
    {
        std::lock_guard lock(m_state->mutex);
        // Set under the same lock as the swap, so a request arriving meanwhile is either in this
        // batch or answered directly by handle, never left behind.
        m_state->answering_names = true;
        held.swap(m_state->held);
    }
    for (auto& [connection, message] : held) {
        m_state->reply(connection, message, g_variant_new("(u)", 1u));
        g_object_unref(message);
        g_object_unref(connection);
    }
}

}  // namespace lv::test
