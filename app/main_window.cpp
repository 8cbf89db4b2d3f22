#include "app/main_window.h"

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
    (void)shell.request(label, bridge::WindowRequest::Hide);
    event.close_prevented = true;
}

}  // namespace lv::app
