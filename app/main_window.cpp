#include "app/main_window.h"

#include <set>

#include "base/log.h"
#include "platform/tray.h"

namespace lv::app {

void show_main(bridge::Runtime& shell) {
    // Window requests are fire and forget: a missing main window or a failed
    // request changes nothing, and the next request is still made.
    shell.windows().request(kMainWindow, bridge::WindowRequest::Unminimize);
    shell.windows().request(kMainWindow, bridge::WindowRequest::Show);
    shell.windows().request(kMainWindow, bridge::WindowRequest::SetFocus);
}

namespace {

// The windows the close rule hid. Main thread only.
std::set<std::string>& hidden_by_close() {
    static std::set<std::string> labels;
    return labels;
}

}  // namespace

void close_rule(bridge::Runtime& shell, const std::string& label, runtime::WindowEvent& event) {
    if (event.kind != runtime::WindowEvent::Kind::CloseRequested)
        return;
    // A window that a page opened (a document, a sign-in popup) closes as a
    // browser's does: hidden, nothing would ever bring it back.
    if (shell.windows().opened_by_page(label))
        return;
    // Hidden, a window comes back only through the tray icon; where no tray
    // host shows one (stock GNOME), it is minimised instead and stays in the
    // task bar.
    const bool hide = platform::any_tray_icon_shown();
    if (hide)
        hidden_by_close().insert(label);
    shell.windows().request(label,
                            hide ? bridge::WindowRequest::Hide : bridge::WindowRequest::Minimize);
    event.close_prevented = true;
}

void on_tray_presence_change(bridge::Runtime& shell, bool shown) {
    if (shown)
        return;
    auto labels = std::move(hidden_by_close());
    hidden_by_close().clear();
    for (const auto& label : labels) {
        if (auto* window = shell.windows().find(label); window && !window->is_visible()) {
            log::debug("window `" + label + "`: no tray host left, shown minimised");
            (void)window->show_minimized();
        }
    }
}

}  // namespace lv::app
