/*
 * Builds the default application menu from an app name and a version and compares it with the
 * expected layout. One test covers the submenus, their titles and ids; the other flattens each
 * submenu into plain records and compares those with a written list, so that order, kind, label
 * and shortcut are checked together. The menu items are reached by reference through the menu,
 * which therefore has to outlive them in each test.
 */
#include "bridge/default_menu.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lv::bridge {
namespace {

using platform::MenuItem;
using platform::MenuItemKind;
using platform::PredefinedKind;

// The parts of a menu item that the tests compare, copied out so that whole lists can be checked
// with one ==. Ids are left out, since most are generated.
struct Entry {
    MenuItemKind kind;
    std::optional<PredefinedKind> standard;
    std::string label;
    std::string shortcut;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// GoogleTest finds this operator by argument lookup and uses it to print entries when a comparison
// fails. It does not print `standard`, so two entries that differ only there look alike in the
// output.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << to_string(e.kind) << " `" << e.label << "` `" << e.shortcut << "`";
}

// Lists the direct children only, in menu order. An item without an accelerator gets an empty
// shortcut, which matches the default argument of `standard` below.
std::vector<Entry> entries(const MenuItem& submenu) {
    std::vector<Entry> out;
    for (const auto& item : submenu.items()) {
        out.push_back({item->kind(), item->predefined_kind(), item->text(),
                       item->accelerator() ? item->accelerator()->text() : ""});
    }
    return out;
}

Entry standard(PredefinedKind kind, std::string label, std::string shortcut = "") {
    return {MenuItemKind::Predefined, kind, std::move(label), std::move(shortcut)};
}

Entry separator() {
    return standard(PredefinedKind::Separator, "");
}

TEST(DefaultMenu, HasTheSixSubmenusInOrderWithTheWindowAndHelpIds) {
    // The spaces around the name are deliberate: the first title is expected to be `Lumevarde`,
    // with the blanks trimmed.
    auto menu = default_app_menu("  Lumevarde ", "0.1.0");
    ASSERT_TRUE(menu) << menu.error().message;
    EXPECT_EQ((*menu)->kind(), MenuItemKind::Menu);
    std::vector<std::string> titles;
    for (const auto& sub : (*menu)->items()) {
        EXPECT_EQ(sub->kind(), MenuItemKind::Submenu);
        titles.push_back(sub->text());
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Lumevarde", "File", "Edit", "View", "Window", "Help"}));
    const auto& items = (*menu)->items();
    // The Window and Help submenus have fixed ids, so other code can find them by id. They sit at
    // positions 4 and 5, and the loop below covers the four before them.
    EXPECT_EQ(items[4]->id(), "__shell_window_menu__");
    EXPECT_EQ(items[5]->id(), "__shell_help_menu__");
    EXPECT_TRUE(items[5]->items().empty());
    // The others get ids of their own, none of which the tray handler knows.
    std::vector<std::string> ids;
    for (size_t i = 0; i < 4; ++i)
        ids.push_back(items[i]->id());
    // Each id has to be present, differ from the two tray ids and occur once among the four, so a
    // count of 2 would reveal a duplicate.
    for (const auto& id : ids) {
        EXPECT_FALSE(id.empty());
        EXPECT_NE(id, "show");
        EXPECT_NE(id, "quit");
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1);
    }
}

TEST(DefaultMenu, HoldsTheStandardItemsWithTheirLabelsAndShortcuts) {
    auto menu = default_app_menu("Lumevarde", "0.1.0");
    ASSERT_TRUE(menu);
    const auto& subs = (*menu)->items();
    using K = PredefinedKind;
    // The app name is worked into the About, Hide and Quit labels. In the lists below, an & inside
    // a label is part of the expected text, so `text()` returns it and does not strip it.
    EXPECT_EQ(entries(*subs[0]), (std::vector<Entry>{
                                     standard(K::About, "About Lumevarde"),
                                     separator(),
                                     standard(K::Services, "Services"),
                                     separator(),
                                     standard(K::Hide, "Hide Lumevarde", "CmdOrCtrl+H"),
                                     standard(K::HideOthers, "Hide Others", "Alt+CmdOrCtrl+H"),
                                     separator(),
                                     standard(K::Quit, "Quit Lumevarde", "CmdOrCtrl+Q"),
                                 }));
    EXPECT_EQ(entries(*subs[1]),
              (std::vector<Entry>{standard(K::CloseWindow, "C&lose Window", "CmdOrCtrl+W")}));
    EXPECT_EQ(entries(*subs[2]), (std::vector<Entry>{
                                     standard(K::Undo, "Undo", "CmdOrCtrl+Z"),
                                     standard(K::Redo, "Redo", "Shift+CmdOrCtrl+Z"),
                                     separator(),
                                     standard(K::Cut, "Cu&t", "CmdOrCtrl+X"),
                                     standard(K::Copy, "&Copy", "CmdOrCtrl+C"),
                                     standard(K::Paste, "&Paste", "CmdOrCtrl+V"),
                                     standard(K::SelectAll, "Select &All", "CmdOrCtrl+A"),
                                 }));
    // The item itself keeps `Ctrl+Cmd+F`. The shortcut for this platform is worked out separately
    // by `shown_accelerator`, so changing one does not change the other.
    EXPECT_EQ(entries(*subs[3]),
              (std::vector<Entry>{standard(K::Fullscreen, "Toggle Full Screen", "Ctrl+Cmd+F")}));
    // Shown and bound as F11 here: Ctrl+F belongs to the page.
    const auto shown = platform::shown_accelerator(*subs[3]->items().front());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), "F11");
    EXPECT_EQ(entries(*subs[4]), (std::vector<Entry>{
                                     standard(K::Minimize, "&Minimize", "CmdOrCtrl+M"),
                                     standard(K::Maximize, "Zoom"),
                                     separator(),
                                     standard(K::CloseWindow, "C&lose Window", "CmdOrCtrl+W"),
                                 }));
    // About is the first item of the first submenu, and its details carry the name and version
    // that were passed in to build the menu.
    const auto& about = subs[0]->items()[0]->about();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->name, "Lumevarde");
    EXPECT_EQ(about->version, "0.1.0");
}

}  // namespace
}  // namespace lv::bridge
