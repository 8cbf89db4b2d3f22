#include "app/main_window.h"

namespace lv::app {

void show_main(bridge::Runtime& shell) {
    // Window requests are fire and forget: a missing main window or a failed
    // request changes nothing, and the next request is still made.
    (void)shell.windows().request(kMainWindow, bridge::WindowRequest::Unminimize);
    (void)shell.windows().request(kMainWindow, bridge::WindowRequest::Show);
    (void)shell.windows().request(kMainWindow, bridge::WindowRequest::SetFocus);
}

void close_rule(bridge::Runtime& shell, const std::string& label, runtime::WindowEvent& event) {
    if (event.kind != runtime::WindowEvent::Kind::CloseRequested)
        return;
    (void)shell.windows().request(label, bridge::WindowRequest::Hide);
    event.close_prevented = true;
}

}  // namespace lv::app
