/*
 * Puts the application behind a tray icon. Set-up builds the menu, hands it over together with the
 * icon, and registers callbacks for clicks, menu choices and changes in tray presence. A left
 * click and the "show" entry both end in show_main, while presence changes go to the main-window
 * code that tracks what the close rule hid.
 */
#include "app/tray.h"

#include "app/main_window.h"
#include "base/fatal.h"

namespace lv::app {

Result<void> setup_tray(bridge::Runtime& shell) {
    using platform::MenuItem;
    // The ids are the strings that tray_menu_handler compares, so change both places together.
    auto show = MenuItem::item({.id = "show", .text = "Show Lumevarde", .enabled = true});
    auto quit = MenuItem::item({.id = "quit", .text = "Quit", .enabled = true});
    auto menu = MenuItem::menu();
    if (auto ok = menu->append(show); !ok)
        return ok;
    if (auto ok = menu->append(quit); !ok)
        return ok;

    const auto& icon = shell.context().default_window_icon;
    if (!icon)
        fatal("missing app icon bundle");

    platform::TrayOptions options{
        .menu = std::move(menu),
        .icon = platform::Image::copy_of(*icon),
        .tooltip = "Lumevarde",
        .title = std::nullopt,
        .icon_as_template = false,
        .show_menu_on_left_click = false,
    };
    LV_TRY(shell.menus().add_tray(std::move(options), tray_click_handler));
    shell.menus().on_menu_event(tray_menu_handler);
    // The callback receives only a bool, so the lambda supplies `shell`, which has to outlive the
    // registration.
    platform::on_tray_presence_change(
        [&shell](bool shown) { app::on_tray_presence_change(shell, shown); });
    return {};
}

void tray_menu_handler(bridge::Runtime& shell, const std::string& id) {
    // Ids from the menu bar, such as "find" and "help", match neither branch and are left to their
    // own handlers.
    if (id == "show") {
        show_main(shell);
    } else if (id == "quit") {
        shell.lifecycle().quit();
    }
}

void tray_click_handler(bridge::Runtime& shell, platform::TrayIcon& /*icon*/,
                        const platform::TrayEvent& event) {
    if (event.kind == platform::TrayEvent::Kind::Click &&
        event.button == platform::MouseButton::Left &&
        event.button_state == platform::MouseButtonState::Up) {
        show_main(shell);
    }
}

}  // namespace lv::app
