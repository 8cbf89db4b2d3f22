#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lv::test {

using namespace std::chrono_literals;

// A desktop notification server of the test's own: it owns
// org.freedesktop.Notifications on a session bus, records what the
// application shows and closes, and plays the user's part (clicking an
// action, dismissing). It serves the bus on a thread of its own, so a test may
// wait while the application calls.
class NotificationServer {
  public:
    struct Notification {
        uint32_t id;  // the id the server gave (1, 2, ...; or replaces_id when nonzero and known)
        std::string app_name;
        uint32_t replaces_id;
        std::string app_icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;          // flat, as sent: key, label, key, label...
        std::map<std::string, std::string> hints;  // name to g_variant_print(value, FALSE)
        int32_t expire_timeout;
        std::string sender;  // the caller's unique bus name
    };

    // Owns the name on the bus at `bus_address` before it returns (within
    // 30 s); throws std::runtime_error when it cannot connect or the name is
    // taken.
    explicit NotificationServer(const std::string& bus_address);
    // Releases the name, stops the thread and closes the connection, also when
    // the bus is already gone.
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Waits for the `count`-th Notify call (from 1) and returns it.
    std::optional<Notification> wait_for_notification(size_t count,
                                                      std::chrono::milliseconds deadline = 30s);
    // Every Notify so far, in order.
    std::vector<Notification> notifications();
    // Waits until CloseNotification was called for `id`.
    bool wait_for_close_call(uint32_t id, std::chrono::milliseconds deadline = 30s);
    // The ids of every CloseNotification so far, in order.
    std::vector<uint32_t> close_calls();

    // Sends what a server sends when the user picks an action of notification
    // `id`: ActivationToken(id, token) first when a token is given, then
    // ActionInvoked(id, key). Broadcast, as most servers do.
    void activate(uint32_t id, const std::string& action_key = "default",
                  const std::string& activation_token = "");
    // Sends NotificationClosed(id, reason); 2 is "dismissed by the user".
    void close(uint32_t id, uint32_t reason = 2);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace lv::test
