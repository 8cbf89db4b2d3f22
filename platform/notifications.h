#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lv::platform {

// Desktop notifications, as the desktop's notification server shows them (on
// Linux org.freedesktop.Notifications on the session bus, or the
// notification portal inside a sandbox; on macOS the user notification
// centre). Main thread only; the handlers run on the main thread.

struct NotificationAction {
    std::string key;  // "default": activating the notification itself
    std::string label;
};

struct Notification {
    std::string title;
    std::string body;
    // A notification with the tag of one still shown replaces it.
    std::string tag;
    bool silent = false;
    std::vector<NotificationAction> actions;
};

struct NotificationHandlers {
    // The user chose `action`; `activation_token` (may be empty) lets the
    // window it brings back take the focus.
    std::function<void(const std::string& action, const std::string& activation_token)> activated;
    // The notification went away: dismissed, expired or closed by us.
    std::function<void()> closed;
    // The server could not show it.
    std::function<void(const std::string& why)> failed;
};

// The name and icon every notification of the application carries.
void set_notification_identity(std::string app_name, std::string icon_name,
                               std::string desktop_entry);

// Shows `notification`; the returned handle closes it.
uint64_t show_notification(const Notification& notification, NotificationHandlers handlers);
void close_notification(uint64_t handle);

// Whether a notification server is there to show notifications now (or can
// be started by the bus). Asks the bus, so it blocks briefly.
bool notification_server_available();

// Opens `path` in the user's default application for it.
void open_file(const std::string& path);
// Shows `path` selected in the user's file manager, or its folder where the
// file manager cannot select it.
void show_in_folder(const std::string& path);

}  // namespace lv::platform
