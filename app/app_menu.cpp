/*
 * Returns a producer that starts from the bridge's default menu bar and adds two entries of its
 * own. The Edit submenu is found by its visible text and the Help submenu by id; when one is
 * absent, its addition is skipped and the bar is still returned. A failed accelerator parse or
 * append ends the producer with that error instead of a bar.
 */
#include "app/app_menu.h"

#include "app/help.h"
#include "bridge/default_menu.h"

namespace lv::app {
namespace {

using platform::MenuItem;

// Looks only at the bar's direct children and compares the text exactly, so a renamed or
// translated title gives null.
std::shared_ptr<MenuItem> submenu_named(const MenuItem& bar, std::string_view text) {
    for (const auto& item : bar.items()) {
        if (item->kind() == platform::MenuItemKind::Submenu && item->text() == text)
            return item;
    }
    return nullptr;
}

// The window the user works in: the focused one, else the main window.
platform::Window* key_window(bridge::Runtime& shell) {
    for (const auto& label : shell.windows().labels()) {
        if (auto* window = shell.windows().find(label); window && window->is_focused())
            return window;
    }
    return shell.windows().find("main");
}

}  // namespace

runtime::MenuProducer app_menu() {
    return [](bridge::Runtime& shell) -> Result<std::shared_ptr<platform::Menu>> {
        const auto& package = shell.context().package;
        LV_TRY_ASSIGN(auto bar, bridge::default_app_menu(package.name, package.version));
        if (auto edit = submenu_named(*bar, "Edit")) {
            LV_TRY_ASSIGN(auto ctrl_f, platform::Accelerator::parse("CmdOrCtrl+F"));
            auto find = MenuItem::item({.id = "find", .text = "Find\u2026", .accelerator = ctrl_f});
            // The window is looked up when the item is chosen, not when the menu is built. `shell`
            // is held by reference and has to outlive the menu.
            find->set_handler([&shell](const std::string&) {
                if (auto* window = key_window(shell))
                    (void)window->show_find_bar();
            });
            LV_TRY(edit->append(MenuItem::predefined(platform::PredefinedKind::Separator)));
            LV_TRY(edit->append(find));
        }
        if (auto help = bar->find(bridge::kHelpMenuId)) {
            LV_TRY_ASSIGN(auto f1, platform::Accelerator::parse("F1"));
            auto item =
                MenuItem::item({.id = "help", .text = package.name + " Help", .accelerator = f1});
            item->set_handler([&shell](const std::string&) { open_help(shell); });
            LV_TRY(help->append(item));
        }
        return bar;
    };
}

}  // namespace lv::app
