// Activation tokens of launchers and tray hosts. On X11 a token is a
// startup-notification id whose "_TIME" part is the time of the user's
// action; GTK sets it on the window and ends the launch feedback. On Wayland
// it is an xdg-activation token that GDK hands the compositor when the window
// asks for the focus.
#include "platform/gtk/activation.h"

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cassert>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "platform/activation.h"
#include "platform/event_loop.h"

namespace lv::platform {
namespace {

std::optional<std::string>& pending_token() {
    static std::optional<std::string> token;
    return token;
}

// The user time in a startup-notification id ("..._TIME<n>"), or 0.
guint32 time_of(std::string_view id) {
    const auto at = id.rfind("_TIME");
    if (at == std::string_view::npos)
        return 0;
    const auto digits = id.substr(at + 5);
    guint32 time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    return error == std::errc() && end == digits.data() + digits.size() ? time : 0;
}

}  // namespace

void set_activation_token(std::string token) {
    assert(EventLoop::is_main_thread());
    // Tokens are short printable text; anything else is no token.
    const bool usable =
        !token.empty() && token.size() <= 4096 &&
        std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (!usable) {
        pending_token().reset();
        return;
    }
    log::debug("activation token received");
    pending_token() = std::move(token);
}

namespace gtk {

bool present_with_activation_token(GtkWindow* window) {
    auto token = std::exchange(pending_token(), std::nullopt);
    if (!token)
        return false;
    log::debug("window presented with the activation token");
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // Taken by the next focus request made without a time stamp.
        gdk_wayland_display_set_startup_notification_id(display, token->c_str());
        gtk_window_present_with_time(window, GDK_CURRENT_TIME);
        return true;
    }
#endif
    // X11: the id goes on the window and ends the launch feedback; its time,
    // or the server's, is the time of the request.
    guint32 time = time_of(*token);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
        gdk_window_set_startup_id(gdk, token->c_str());
        if (time == 0)
            time = gdk_x11_get_server_time(gdk);
    }
    gtk_window_present_with_time(window, time);
    gdk_notify_startup_complete_with_id(token->c_str());
    (void)display;
    return true;
}

}  // namespace gtk
}  // namespace lv::platform
