#pragma once

#include <string>

namespace lv::platform {

// The activation token that a launcher or a tray host handed over for the
// user's action: an xdg-activation token on Wayland, a startup-notification
// id on X11. The next window that is shown or given the focus presents itself
// with it, so that a window manager that prevents focus stealing lets it come
// forward; it is used once. An empty token, or one that is not printable
// ASCII of at most 4096 bytes, drops the one set before. Main thread only.
void set_activation_token(std::string token);

}  // namespace lv::platform
