#include "app/main_window.h"

#include "platform/tray.h"

namespace lv::app {

void show_main(bridge::Shell& shell) {
    // Window requests are fire and forget: a missing main window or a failed
    // request changes nothing, and the next request is still made.
    (void)shell.request(kMainWindow, bridge::WindowRequest::Unminimize);
    (void)shell.request(kMainWindow, bridge::WindowRequest::Show);
    (void)shell.request(kMainWindow, bridge::WindowRequest::SetFocus);
}

void close_rule(bridge::Shell& shell, const std::string& label, bridge::WindowEvent& event) {
    if (event.kind != bridge::WindowEvent::Kind::CloseRequested)
        return;
    // Hidden, a window comes back only through the tray icon; where no tray
    // host shows one (stock GNOME), it is minimised instead and stays in the
    // task bar.
    (void)shell.request(label, platform::any_tray_icon_shown() ? bridge::WindowRequest::Hide
                                                               : bridge::WindowRequest::Minimize);
    event.close_prevented = true;
}

}  // namespace lv::app
