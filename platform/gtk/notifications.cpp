// Desktop notifications through org.freedesktop.Notifications on the session
// bus, or through the notification portal when the program runs in a
// sandbox, where the bus offers only the portal.
#include "platform/notifications.h"

#include <gio/gio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/log.h"
#include "platform/event_loop.h"
#include "platform/gtk/gobject_ptr.h"

namespace lv::platform {
namespace {

// The notification server: its name is its interface too.
constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
// The notification portal, inside a sandbox.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInterface = "org.freedesktop.portal.Notification";

// Upper limit for State::entries; show_notification makes room before it adds one more.
constexpr size_t kMaxShown = 100;

// What is kept of a notification while it waits for the server or is on screen. The entry goes,
// for instance, when the server reports the closing, when sending fails, or when another
// notification takes its place.
struct Entry {
    uint32_t server_id = 0;  // 0 until the server answered
    std::string tag;
    NotificationHandlers handlers;
    // Set by close_notification while the id is still unknown; call_done closes the notification
    // once it has the id.
    bool close_when_shown = false;
    // A notification with the same tag that waits for this one's id, so
    // that it can replace it.
    std::optional<std::pair<uint64_t, Notification>> successor;
};

struct State {
    gtk::GObjectPtr<GDBusConnection> bus;
    // True after the first attempt to connect, even a failed one; `bus` tells whether it worked.
    bool connected = false;
    // Decided in bus() after connecting, so it means nothing before that.
    bool portal = false;
    std::string app_name = g_get_application_name() ? g_get_application_name() : "";
    std::string icon_name;
    std::string desktop_entry;
    // The handle given out last. The first one is 1, so 0 never names a notification.
    uint64_t next_handle = 0;
    // Keyed by our handle. Handles only grow, so the first entry is the oldest.
    std::map<uint64_t, Entry> entries;
    std::map<uint32_t, std::string> tokens;  // server id → activation token
};

State& state() {
    static auto* s = new State();  // main thread only; lives for the process
    return *s;
}

// Whether a notification server runs, or can be started, on the bus.
bool server_on_bus(GDBusConnection* connection);

// The answer of the check made at start-up: -1 while it runs.
std::atomic<int>& early_answer() {
    // Written by the thread that set_notification_identity starts and read on the main thread,
    // hence atomic.
    static std::atomic<int> answer{-1};
    return answer;
}

// A plain search is enough, as kMaxShown keeps the map small. An id that is not ours gives end(),
// which the callers test for.
std::map<uint64_t, Entry>::iterator entry_of_server_id(uint32_t id) {
    auto& entries = state().entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->second.server_id == id)
            return it;
    }
    return entries.end();
}

void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* signal, GVariant* parameters, gpointer) {
    auto& s = state();
    const std::string_view name = signal;
    // The type is checked in each branch before unpacking, because g_variant_get requires a format
    // that fits the value.
    if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        // The token arrives in a signal of its own. It waits here until ActionInvoked for the same
        // id takes it, or until NotificationClosed drops it.
        s.tokens[id] = token;
    } else if (name == "ActionInvoked" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        std::string token;
        if (auto t = s.tokens.find(id); t != s.tokens.end()) {
            token = std::move(t->second);
            s.tokens.erase(t);
        }
        if (auto it = entry_of_server_id(id);
            it != s.entries.end() && it->second.handlers.activated)
            it->second.handlers.activated(action, token);
    } else if (name == "NotificationClosed" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        s.tokens.erase(id);
        if (auto it = entry_of_server_id(id); it != s.entries.end()) {
            // Moved out first because erasing the entry destroys its handlers. The handler then
            // runs when the map no longer lists the notification.
            auto closed = std::move(it->second.handlers.closed);
            s.entries.erase(it);
            if (closed)
                closed();
        }
    }
}

// The portal names notifications by our own ids and reports only actions.
void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssav)")))
        return;
    const gchar* id = nullptr;
    const gchar* action = nullptr;
    // The null pointer skips the third value, the action's extra parameters. The two strings still
    // belong to `parameters`.
    g_variant_get(parameters, "(&s&s@av)", &id, &action, nullptr);
    const std::string text = id;
    if (!text.starts_with("lv-"))
        return;
    // Undoes the id made in portal_parameters: "lv-42" gives 42. Text without digits gives 0,
    // which is no handle.
    const uint64_t handle = std::strtoull(text.c_str() + 3, nullptr, 10);
    auto& entries = state().entries;
    if (auto it = entries.find(handle); it != entries.end() && it->second.handlers.activated)
        it->second.handlers.activated(action, "");
}

// Connects and subscribes on the first call, then hands out the same result. A failed attempt is
// not repeated: later calls return null at once.
GDBusConnection* bus() {
    auto& s = state();
    if (s.connected)
        return s.bus.get();
    s.connected = true;
    GError* raw = nullptr;
    s.bus =
        gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    gtk::GErrorPtr error(raw);
    if (!s.bus) {
        log::warn(std::string("notifications: no session bus: ") + (error ? error->message : "?"));
        return nullptr;
    }
    // Flatpak places this file in its sandboxes, so its presence selects the portal.
    s.portal = g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS);
    if (s.portal) {
        g_dbus_connection_signal_subscribe(s.bus.get(), kPortal, kPortalInterface, "ActionInvoked",
                                           kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           on_portal_signal, nullptr, nullptr);
    } else {
        // No signal name is given, so all signals of the interface arrive in on_server_signal,
        // which tells them apart by name.
        g_dbus_connection_signal_subscribe(s.bus.get(), kServer, kServer, nullptr, kServerPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal,
                                           nullptr, nullptr);
    }
    return s.bus.get();
}

void send(uint64_t handle, const Notification& notification, uint32_t replaces);

// Ends a notification that could not be sent. One that waited to replace it is sent as a new one,
// with 0, since there is no id to take over. A handle without an entry is ignored.
void report_failure(uint64_t handle, const std::string& why) {
    auto& entries = state().entries;
    auto it = entries.find(handle);
    if (it == entries.end())
        return;
    // Both are taken out before the erase, so nothing below depends on the entry while `failed`
    // runs code of the caller.
    auto failed = std::move(it->second.handlers.failed);
    auto successor = std::move(it->second.successor);
    entries.erase(it);
    if (failed)
        failed(why);
    if (successor)
        send(successor->first, successor->second, 0);
}

// Receives the answer to a sent notification. `data` is the handle itself and not a pointer to the
// entry, because the entry may have gone in the meantime; it is looked up again here.
void call_done(GObject* source, GAsyncResult* result, gpointer data) {
    const auto handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
    GError* raw = nullptr;
    const gtk::GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    gtk::GErrorPtr error(raw);
    if (!reply) {
        report_failure(handle, error ? error->message : "no answer");
        return;
    }
    auto& s = state();
    auto it = s.entries.find(handle);
    if (it == s.entries.end() || s.portal)
        return;
    guint32 id = 0;
    if (g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(u)")))
        g_variant_get(reply.get(), "(u)", &id);
    it->second.server_id = id;
    // The waiting notification takes over the id: if this one was named 7, the next is sent to
    // replace 7. That also settles a pending close of this one, so close_when_shown is not looked
    // at.
    if (auto successor = std::move(it->second.successor)) {
        s.entries.erase(it);
        send(successor->first, successor->second, id);
        return;
    }
    if (it->second.close_when_shown)
        close_notification(handle);
}

// The arguments of Notify, in the order the server expects. `replaces` is 0 for a new
// notification, and the final -1 leaves the display time to the server.
GVariant* server_parameters(const Notification& n, uint32_t replaces) {
    const auto& s = state();
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The list is flat, with key and label taking turns: two actions give four strings.
    for (const auto& action : n.actions) {
        g_variant_builder_add(&actions, "s", action.key.c_str());
        g_variant_builder_add(&actions, "s", action.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!s.desktop_entry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(s.desktop_entry.c_str()));
    if (n.silent)
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    return g_variant_new("(susssasa{sv}i)", s.app_name.c_str(), replaces, s.icon_name.c_str(),
                         n.title.c_str(), n.body.c_str(), &actions, &hints, -1);
}

GVariant* portal_parameters(uint64_t handle, const Notification& n) {
    GVariantBuilder fields;
    g_variant_builder_init(&fields, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&fields, "{sv}", "title", g_variant_new_string(n.title.c_str()));
    g_variant_builder_add(&fields, "{sv}", "body", g_variant_new_string(n.body.c_str()));
    GVariantBuilder buttons;
    g_variant_builder_init(&buttons, G_VARIANT_TYPE("aa{sv}"));
    for (const auto& action : n.actions) {
        // This key stands for a click on the notification itself, so it becomes a field and not a
        // button. It is passed on under the same name, and the handler gets "default" back.
        if (action.key == "default") {
            g_variant_builder_add(&fields, "{sv}", "default-action",
                                  g_variant_new_string("default"));
            continue;
        }
        GVariantBuilder button;
        g_variant_builder_init(&button, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&button, "{sv}", "label", g_variant_new_string(action.label.c_str()));
        g_variant_builder_add(&button, "{sv}", "action", g_variant_new_string(action.key.c_str()));
        g_variant_builder_add(&buttons, "a{sv}", &button);
    }
    g_variant_builder_add(&fields, "{sv}", "buttons", g_variant_builder_end(&buttons));
    // on_portal_signal and close_notification rely on this form of the id; change all three
    // together.
    const std::string id = "lv-" + std::to_string(handle);
    return g_variant_new("(sa{sv})", id.c_str(), &fields);
}

// Starts the call and returns; the outcome arrives in call_done. The entry for `handle` must be in
// the map already, or that answer finds nothing to update.
void send(uint64_t handle, const Notification& notification, uint32_t replaces) {
    auto& s = state();
    GDBusConnection* connection = bus();
    if (!connection) {
        // Posted and not called directly, so that `failed` cannot run before show_notification has
        // given its caller the handle.
        EventLoop::post([handle] { report_failure(handle, "no session bus"); });
        return;
    }
    auto* data = reinterpret_cast<gpointer>(static_cast<uintptr_t>(handle));
    if (s.portal) {
        g_dbus_connection_call(connection, kPortal, kPortalPath, kPortalInterface,
                               "AddNotification", portal_parameters(handle, notification), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, call_done, data);
    } else {
        g_dbus_connection_call(connection, kServer, kServerPath, kServer, "Notify",
                               server_parameters(notification, replaces), G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, call_done, data);
    }
}

}  // namespace

void set_notification_identity(std::string app_name, std::string icon_name,
                               std::string desktop_entry) {
    auto& s = state();
    s.app_name = std::move(app_name);
    s.icon_name = std::move(icon_name);
    s.desktop_entry = std::move(desktop_entry);
    // The first web process's notification permissions need to know whether
    // a server is there. A thread asks while the first window is made, so
    // that the window does not wait on the bus.
    static std::once_flag asked;
    // Runs once per process; later calls change only the names. The detached thread writes nothing
    // but the atomic and stays away from state(), which belongs to the main thread.
    std::call_once(asked, [] {
        std::thread([] {
            const gtk::GObjectPtr<GDBusConnection> connection =
                gtk::GObjectPtr<GDBusConnection>::adopt(
                    g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
            // Having no bus counts as having no server.
            early_answer() = connection && server_on_bus(connection.get()) ? 1 : 0;
        }).detach();
    });
}

// Records the entry, then sends the notification, or leaves it with an earlier one of the same tag
// that has no id yet.
uint64_t show_notification(const Notification& notification, NotificationHandlers handlers) {
    auto& s = state();
    const uint64_t handle = ++s.next_handle;
    // A page that never lets its notifications go keeps only the newest.
    if (s.entries.size() >= kMaxShown) {
        close_notification(s.entries.begin()->first);
        s.entries.erase(s.entries.begin());
    }
    s.entries[handle] = Entry{.tag = notification.tag, .handlers = std::move(handlers)};
    uint32_t replaces = 0;
    // Notifications without a tag never replace each other.
    if (!notification.tag.empty()) {
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
            if (it->first == handle || it->second.tag != notification.tag)
                continue;
            if (it->second.server_id == 0) {
                // Sent when the server has named the one it replaces.
                it->second.tag.clear();
                // With its tag cleared, the earlier entry is passed over by the next search, so
                // waiting notifications form a chain. If 1, 2 and 3 share a tag and 1 has no id
                // yet, 1 holds 2 and 2 holds 3.
                it->second.successor = std::pair(handle, notification);
                return handle;
            }
            replaces = it->second.server_id;
            // The old entry goes without running `closed`; from now on the server's id belongs to
            // the new notification.
            s.entries.erase(it);
            break;
        }
    }
    send(handle, notification, replaces);
    return handle;
}

// Does nothing for an unknown handle, so callers may pass one whose notification has already
// ended.
void close_notification(uint64_t handle) {
    auto& s = state();
    auto it = s.entries.find(handle);
    if (it == s.entries.end())
        return;
    // Without a bus nothing was ever shown. The failure that send() posted then finds no entry and
    // stays silent.
    if (!s.bus) {
        s.entries.erase(it);
        return;
    }
    if (s.portal) {
        const std::string id = "lv-" + std::to_string(handle);
        g_dbus_connection_call(s.bus.get(), kPortal, kPortalPath, kPortalInterface,
                               "RemoveNotification", g_variant_new("(s)", id.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        // No closing signal will come from the portal to remove the entry later, so it goes now.
        s.entries.erase(it);
        return;
    }
    if (it->second.server_id == 0) {
        it->second.close_when_shown = true;
        return;
    }
    // The server answers with NotificationClosed, which runs `closed`.
    g_dbus_connection_call(s.bus.get(), kServer, kServerPath, kServer, "CloseNotification",
                           g_variant_new("(u)", it->second.server_id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

bool notification_server_available() {
    GDBusConnection* connection = bus();
    if (!connection)
        return false;
    if (state().portal)
        return true;
    // The early answer serves the first question only: later ones may come
    // after a server has started or gone.
    static bool first = true;
    // std::exchange runs before `early` is tested, so the first call uses up the early answer even
    // when the thread has not finished. The bus is then asked directly.
    if (const int early = early_answer(); std::exchange(first, false) && early >= 0)
        return early == 1;
    return server_on_bus(connection);
}

namespace {

// Blocks on up to two calls with a limit of 2 seconds each, so a silent bus can hold the caller
// for about 4 seconds. A failed call gives null and counts as a no.
bool server_on_bus(GDBusConnection* connection) {
    const auto ask = [&](const char* method, GVariant* parameters) {
        return gtk::GVariantPtr(g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    };
    if (auto owned = ask("NameHasOwner", g_variant_new("(s)", kServer))) {
        gboolean has = FALSE;
        g_variant_get(owned.get(), "(b)", &has);
        if (has)
            return true;
    }
    // A server that is not running yet counts too: the bus starts an activatable one when its name
    // is first called.
    if (auto names = ask("ListActivatableNames", nullptr)) {
        GVariantIter* iter = nullptr;
        g_variant_get(names.get(), "(as)", &iter);
        const gchar* name = nullptr;
        bool found = false;
        // The names are borrowed from `names` and need no freeing; only the iterator does.
        while (g_variant_iter_next(iter, "&s", &name))
            found = found || std::string_view(name) == kServer;
        g_variant_iter_free(iter);
        return found;
    }
    return false;
}

}  // namespace

void open_file(const std::string& path) {
    const gtk::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    GError* raw = nullptr;
    // g_filename_to_uri accepts only absolute paths. For a relative one the launch is skipped and
    // `raw` stays null, which gives the "not a file name" text.
    if (!uri || !g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) {
        gtk::GErrorPtr error(raw);
        log::warn("cannot open " + path + ": " + (error ? error->message : "not a file name"));
    }
}

// Asks the file manager to show the file inside its folder. Without a bus, a URI or a successful
// answer, it opens just the folder.
void show_in_folder(const std::string& path) {
    GDBusConnection* connection = bus();
    const gtk::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    // Holds its own copy of the path, because it may run long after this function has returned.
    const auto open_folder = [path] {
        const gtk::GCharPtr folder(g_path_get_dirname(path.c_str()));
        open_file(folder.get());
    };
    if (!connection || !uri) {
        open_folder();
        return;
    }
    const gchar* uris[] = {uri.get(), nullptr};
    // The call carries a single pointer, so the fallback travels on the heap. The callback takes
    // ownership and frees it whether or not it was needed.
    auto* box = new std::function<void()>(open_folder);
    g_dbus_connection_call(
        connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> fallback(
                static_cast<std::function<void()>*>(data));
            GError* raw = nullptr;
            const gtk::GVariantPtr reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
            gtk::GErrorPtr error(raw);
            // Covers a desktop without such a file manager as well as one that does not answer
            // within 5 seconds.
            if (!reply)
                (*fallback)();
        },
        box);
}

}  // namespace lv::platform
