/*
 * Builds the default menu bar from predefined items, submenu by submenu, and then appends the
 * submenus in display order. Each step that can fail returns a Result, so the first failed append
 * ends the build and the caller gets an error instead of a partial bar. The Window and Help
 * submenus carry fixed ids by which other code can find them.
 */
#include "bridge/default_menu.h"

#include <initializer_list>
#include <string>

#include "base/text.h"

namespace lv::bridge {
namespace {

using platform::MenuItem;
using platform::PredefinedKind;

// Copies the trimmed text into a string of its own, so the result does not depend on the caller's
// buffer.
std::string trimmed(std::string_view s) {
    return std::string(trim(s, " \t\r\n"));
}

// Items appear in the order of the list, and an empty list gives an empty submenu. The list's
// shared pointers are copied on append, as its elements are const.
Result<std::shared_ptr<MenuItem>> submenu(std::string text, std::string id,
                                          std::initializer_list<std::shared_ptr<MenuItem>> items) {
    auto menu = MenuItem::submenu({.id = std::move(id), .text = std::move(text)});
    for (const auto& item : items) {
        LV_TRY(menu->append(item));
    }
    return menu;
}

std::shared_ptr<MenuItem> standard(PredefinedKind kind, std::string text) {
    return MenuItem::predefined(kind, std::move(text));
}

std::shared_ptr<MenuItem> separator() {
    return MenuItem::predefined(PredefinedKind::Separator);
}

}  // namespace

Result<std::shared_ptr<platform::Menu>> default_app_menu(std::string_view app_name,
                                                         std::string_view version) {
    // The trimmed name is used for the submenu title, the about panel and the Hide and Quit items,
    // so they all agree. The version is passed on untrimmed.
    const std::string app = trimmed(app_name);

    LV_TRY_ASSIGN(auto window, submenu("Window", kWindowMenuId,
                                       {standard(PredefinedKind::Minimize, "&Minimize"),
                                        standard(PredefinedKind::Maximize, "Zoom"), separator(),
                                        standard(PredefinedKind::CloseWindow, "C&lose Window")}));
    // Created without items; the id is what lets it be filled later.
    LV_TRY_ASSIGN(auto help, submenu("Help", kHelpMenuId, {}));

    LV_TRY_ASSIGN(auto application,
                  submenu(app, {},
                          {MenuItem::predefined(PredefinedKind::About, "About " + app,
                                                platform::AboutInfo{app, std::string(version)}),
                           separator(), standard(PredefinedKind::Services, "Services"), separator(),
                           standard(PredefinedKind::Hide, "Hide " + app),
                           standard(PredefinedKind::HideOthers, "Hide Others"), separator(),
                           standard(PredefinedKind::Quit, "Quit " + app)}));
    LV_TRY_ASSIGN(auto file,
                  submenu("File", {}, {standard(PredefinedKind::CloseWindow, "C&lose Window")}));
    LV_TRY_ASSIGN(
        auto edit,
        submenu("Edit", {},
                {standard(PredefinedKind::Undo, "Undo"), standard(PredefinedKind::Redo, "Redo"),
                 separator(), standard(PredefinedKind::Cut, "Cu&t"),
                 standard(PredefinedKind::Copy, "&Copy"), standard(PredefinedKind::Paste, "&Paste"),
                 standard(PredefinedKind::SelectAll, "Select &All")}));
    LV_TRY_ASSIGN(auto view, submenu("View", {},
                                     {standard(PredefinedKind::Fullscreen, "Toggle Full Screen")}));

    // Display order is set by this list alone, not by the order of construction: Window and Help
    // are built first but come last.
    auto bar = MenuItem::menu();
    for (const auto& menu : {application, file, edit, view, window, help}) {
        LV_TRY(bar->append(menu));
    }
    return bar;
}

}  // namespace lv::bridge
