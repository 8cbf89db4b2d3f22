/*
 * Checks the menu model and its translation for GTK, without opening a window. Labels and
 * accelerators are parsed from portable text, then converted to the toolkit's underlined labels
 * and key chords. Menu items form a tree of shared pointers whose changes are announced to
 * subscribers, and the list of items to render is derived from that tree without altering it.
 */
#include "platform/menu.h"

#include <gtest/gtest.h>

#include "platform/gtk/menu_view.h"

namespace lv::platform {
namespace {

// Labels are read from left to right: in "A&&&B" the first two ampersands make one literal "&" and
// the third is dropped as a mark, which gives "A&B". A mark with nothing after it is dropped too.
TEST(MenuLabel, ASingleAmpersandIsRemovedAndADoubleOneShowsOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"C&lose Window", "Close Window"},
        {"&Copy", "Copy"},
        {"Select &All", "Select All"},
        {"&&", "&"},
        {"Fish && Chips", "Fish & Chips"},
        {"A&&&B", "A&B"},
        {"Trailing&", "Trailing"},
        {"Plain", "Plain"},
        {"", ""},
    };
    for (const auto& [label, shown] : cases) {
        EXPECT_EQ(menu_display_text(label), shown) << label;
    }
}

// GTK reads a single underscore as the mnemonic mark and a double one as a literal underscore. One
// that is already in the text must therefore be doubled, or "snake_case" would underline its "c".
TEST(MenuLabel, TheToolkitFormUnderlinesTheMnemonicAndKeepsLiteralUnderscores) {
    const std::pair<const char*, const char*> cases[] = {
        {"C&lose Window", "C_lose Window"},  {"&&", "&"},
        {"Fish && &Chips", "Fish & _Chips"}, {"snake_case", "snake__case"},
        {"Trailing&", "Trailing"},
    };
    for (const auto& [label, gtk_form] : cases) {
        EXPECT_EQ(gtk::mnemonic_label(label), gtk_form) << label;
    }
}

TEST(Accelerator, ReadsModifiersAndOneKey) {
    struct Case {
        const char* text;
        unsigned modifiers;
        const char* key;
    };
    using A = Accelerator;
    // Names are read without regard to case, modifiers may come in any order, and spaces around
    // the parts are ignored. Modifiers are bits that combine with "|". Key names are normalised,
    // so "KeyQ" becomes "Q" and "Digit5" becomes "5". In "CmdOrCtrl++" the first plus separates
    // and the second is the key.
    const Case cases[] = {
        {"CmdOrCtrl+W", A::CommandOrControl, "W"},
        {"Shift+CmdOrCtrl+Z", A::Shift | A::CommandOrControl, "Z"},
        {"Ctrl+Cmd+F", A::Control | A::Command, "F"},
        {"Alt+CmdOrCtrl+H", A::Alt | A::CommandOrControl, "H"},
        {"commandorcontrol+shift+k", A::CommandOrControl | A::Shift, "K"},
        {"Option+Super+F12", A::Alt | A::Command, "F12"},
        {"Control+KeyQ", A::Control, "Q"},
        {"Ctrl+Digit5", A::Control, "5"},
        {"CmdOrCtrl+Plus", A::CommandOrControl, "+"},
        {"CmdOrCtrl++", A::CommandOrControl, "+"},
        {"Ctrl + Shift + Space", A::Control | A::Shift, "Space"},
        {"Escape", 0, "Escape"},
        {"Ctrl+,", A::Control, ","},
    };
    for (const auto& c : cases) {
        auto a = Accelerator::parse(c.text);
        ASSERT_TRUE(a) << c.text << ": " << a.error().message;
        EXPECT_EQ(a->modifiers(), c.modifiers) << c.text;
        EXPECT_EQ(a->key(), c.key) << c.text;
        // The text stays as written, even where the key was normalised.
        EXPECT_EQ(a->text(), c.text);
    }
}

TEST(Accelerator, RefusesWhatIsNoShortcut) {
    // Each message quotes the whole input and then the first thing wrong with it. The last part
    // has to be a key and every part before it a modifier: "A+B" fails on "A", although "B" would
    // be a valid key. A single trailing plus leaves an empty part, unlike the double plus accepted
    // above.
    const std::pair<const char*, const char*> cases[] = {
        {"", "invalid accelerator ``: empty part"},
        {"Ctrl+", "invalid accelerator `Ctrl+`: empty part"},
        {"Ctrl+Shift", "invalid accelerator `Ctrl+Shift`: no key after the modifiers"},
        {"A+B", "invalid accelerator `A+B`: `A` is not a modifier"},
        {"Ctrl+F25", "invalid accelerator `Ctrl+F25`: unknown key `F25`"},
        {"Ctrl+Banana", "invalid accelerator `Ctrl+Banana`: unknown key `Banana`"},
    };
    for (const auto& [text, message] : cases) {
        auto a = Accelerator::parse(text);
        ASSERT_FALSE(a) << text;
        EXPECT_EQ(a.error().message, message);
    }
}

TEST(Accelerator, CommandMeansControlForTheToolkit) {
    const auto chord = gtk::key_chord(*Accelerator::parse("Shift+Cmd+Z"));
    ASSERT_TRUE(chord);
    // The chord carries the lowercase key symbol even though the parsed key is "Z"; Shift is
    // expressed by the modifier mask alone.
    EXPECT_EQ(chord->key, static_cast<guint>(GDK_KEY_z));
    EXPECT_EQ(chord->modifiers, GDK_SHIFT_MASK | GDK_CONTROL_MASK);
    // Control and Command both become GDK_CONTROL_MASK, so together they set just that one bit. As
    // a result, Ctrl+Cmd+F and Ctrl+F are the same chord for the toolkit.
    EXPECT_EQ(gtk::key_chord(*Accelerator::parse("Ctrl+Cmd+F"))->modifiers, GDK_CONTROL_MASK);
    EXPECT_EQ(gtk::key_chord(*Accelerator::parse("Alt+F4"))->key, static_cast<guint>(GDK_KEY_F4));
}

TEST(Accelerator, FullScreensStandardShortcutIsF11HereAndEveryOtherStays) {
    auto parse = [](const char* text) { return *Accelerator::parse(text); };
    // The replacement depends on the kind of item, not on its keys: an ordinary item with
    // Ctrl+Cmd+F keeps it. An item without an accelerator shows none.
    const std::pair<std::shared_ptr<MenuItem>, std::optional<Accelerator>> cases[] = {
        // The standard item keeps Ctrl+Cmd+F in the model, shows F11.
        {MenuItem::predefined(PredefinedKind::Fullscreen), parse("F11")},
        {MenuItem::predefined(PredefinedKind::Copy), parse("CmdOrCtrl+C")},
        {MenuItem::item({.text = "Find", .accelerator = parse("Ctrl+Cmd+F")}), parse("Ctrl+Cmd+F")},
        {MenuItem::item({.text = "Plain"}), std::nullopt},
    };
    for (const auto& [item, shown] : cases) {
        EXPECT_EQ(shown_accelerator(*item), shown) << item->text();
    }
    EXPECT_EQ(MenuItem::predefined(PredefinedKind::Fullscreen)->accelerator(), parse("Ctrl+Cmd+F"));
}

// A setter called on the wrong kind returns an error and does not abort or pass silently.
// Predefined items are a mixed case: their text can be changed, but not their enabled state.
TEST(MenuItem, PropertiesExistOnlyForTheKindsThatHaveThem) {
    auto menu = MenuItem::menu();
    auto item = MenuItem::item({.text = "Item"});
    auto check = MenuItem::check({.text = "Check", .checked = true});
    auto submenu = MenuItem::submenu({.text = "Sub"});
    auto copy = MenuItem::predefined(PredefinedKind::Copy);
    const std::string wrong = "unexpected menu item kind";

    EXPECT_EQ(menu->set_text("x").error().message, wrong);
    EXPECT_EQ(copy->set_enabled(false).error().message, wrong);
    EXPECT_EQ(item->set_checked(true).error().message, wrong);
    EXPECT_EQ(submenu->set_accelerator(std::nullopt).error().message, wrong);
    EXPECT_EQ(item->set_icon(std::nullopt).error().message, wrong);
    EXPECT_EQ(item->append(MenuItem::item({})).error().message, wrong);

    EXPECT_TRUE(copy->set_text("Copy it"));
    EXPECT_TRUE(check->checked());
    EXPECT_TRUE(check->set_checked(false));
    EXPECT_FALSE(check->checked());
    EXPECT_EQ(copy->accelerator()->text(), "CmdOrCtrl+C");

    auto icon = MenuItem::icon_item({.text = "Icon"});
    // A 1 by 1 image needs four bytes, one each for red, green, blue and alpha, so three are
    // refused.
    EXPECT_EQ(icon->set_icon(Image{{1, 2, 3}, 1, 1}).error().message,
              "invalid icon: the RGBA data does not match its size");
    EXPECT_TRUE(icon->set_icon(Image{{1, 2, 3, 4}, 1, 1}));
}

// Actions can be told apart by id, so items created without one must not collide.
TEST(MenuItem, GeneratedIdsDifferAndGivenIdsAreKept) {
    auto a = MenuItem::item({.text = "A"});
    auto b = MenuItem::item({.text = "B"});
    EXPECT_FALSE(a->id().empty());
    EXPECT_NE(a->id(), b->id());
    EXPECT_EQ(MenuItem::item({.id = "show"})->id(), "show");
}

TEST(MenuItem, ChildrenAreInsertedRemovedAndFoundInOrder) {
    auto menu = MenuItem::menu();
    auto a = MenuItem::item({.id = "a"});
    auto b = MenuItem::item({.id = "b"});
    auto c = MenuItem::item({.id = "c"});
    auto sub = MenuItem::submenu({.id = "sub"});
    // The list grows from b to a, b and then to a, b, sub. Position 2 equals the size at that
    // point, so inserting at the end is allowed, while 9 is out of range.
    ASSERT_TRUE(menu->append(b));
    ASSERT_TRUE(menu->prepend(a));
    ASSERT_TRUE(menu->insert(sub, 2));
    ASSERT_TRUE(sub->append(c));
    EXPECT_EQ(menu->insert(c, 9).error().message, "position 9 is out of range");
    EXPECT_EQ(menu->items(), (std::vector<std::shared_ptr<MenuItem>>{a, b, sub}));
    // get looks at direct children only; find also searches the submenus, and c lies inside sub.
    EXPECT_EQ(menu->get("b"), b);
    EXPECT_EQ(menu->get("c"), nullptr);
    EXPECT_EQ(menu->find("c"), c);

    // A menu is never a child, and no submenu may hold itself.
    EXPECT_EQ(sub->append(MenuItem::menu()).error().message, "unexpected menu item kind");
    EXPECT_EQ(sub->append(sub).error().message, "a submenu cannot contain itself");
    // The check has to look further than the direct parent: sub already holds inner, so putting
    // sub into inner would close a loop. Code that walks the tree would never finish, and the
    // shared pointers would keep each other alive.
    auto inner = MenuItem::submenu({});
    ASSERT_TRUE(sub->append(inner));
    EXPECT_EQ(inner->append(sub).error().message, "a submenu cannot contain itself");

    // What remains is a, sub. Removing an item that is no longer there is an error, but remove_at
    // past the end succeeds with a null pointer, so callers must test the pointer as well as the
    // result.
    EXPECT_TRUE(menu->remove(*b));
    EXPECT_EQ(menu->remove(*b).error().message, "item not found");
    EXPECT_EQ(*menu->remove_at(0), a);
    EXPECT_EQ(*menu->remove_at(5), nullptr);
    EXPECT_EQ(menu->items(), (std::vector<std::shared_ptr<MenuItem>>{sub}));
}

TEST(MenuItem, EveryChangeIsAnnounced) {
    // Items are recorded by address, which is sound here because menu and check hold them until
    // the comparison, even after check has left the menu.
    std::vector<std::pair<const MenuItem*, MenuChange>> seen;
    // The subscription is a named object so that it stays in place for all the changes below.
    MenuChangeSubscription subscription(
        [&](const MenuItem& item, MenuChange change) { seen.emplace_back(&item, change); });
    auto menu = MenuItem::menu();
    auto check = MenuItem::check({});
    ASSERT_TRUE(menu->append(check));
    ASSERT_TRUE(check->set_text("Checked"));
    ASSERT_TRUE(check->set_enabled(false));
    ASSERT_TRUE(check->set_checked(true));
    ASSERT_TRUE(check->set_accelerator(*Accelerator::parse("Ctrl+K")));
    ASSERT_TRUE(menu->remove_at(0));
    using C = MenuChange;
    // Adding and removing are announced for the parent, as Children. All four setters give the
    // same Properties change for the item itself, so a listener must read the item again to learn
    // what changed.
    EXPECT_EQ(seen,
              (std::vector<std::pair<const MenuItem*, MenuChange>>{{menu.get(), C::Children},
                                                                   {check.get(), C::Properties},
                                                                   {check.get(), C::Properties},
                                                                   {check.get(), C::Properties},
                                                                   {check.get(), C::Properties},
                                                                   {menu.get(), C::Children}}));
}

TEST(MenuItem, RenderingsLeaveOutItemsWithoutAMeaningHereAndTheSeparatorsTheyStrand) {
    auto menu = MenuItem::menu();
    auto about = MenuItem::predefined(PredefinedKind::About);
    auto quit = MenuItem::predefined(PredefinedKind::Quit);
    auto first = MenuItem::predefined(PredefinedKind::Separator);
    auto second = MenuItem::predefined(PredefinedKind::Separator);
    auto hide_others = MenuItem::predefined(PredefinedKind::HideOthers);
    // Services and HideOthers are left out, which would bring the two separators together between
    // About and Quit. The second one is dropped as well, leaving about, first, quit.
    for (const auto& item : {about, first, MenuItem::predefined(PredefinedKind::Services), second,
                             hide_others, quit}) {
        ASSERT_TRUE(menu->append(item));
    }
    EXPECT_EQ(rendered_items(*menu), (std::vector<std::shared_ptr<MenuItem>>{about, first, quit}));

    // Separators that the menu's author placed side by side stay.
    auto plain = MenuItem::menu();
    auto s1 = MenuItem::predefined(PredefinedKind::Separator);
    auto s2 = MenuItem::predefined(PredefinedKind::Separator);
    ASSERT_TRUE(plain->append(s1));
    ASSERT_TRUE(plain->append(s2));
    // Both separators survive, although they are also the first and last entries. Only a separator
    // stranded by an omitted item goes; there is no general tidying of separators.
    EXPECT_EQ(rendered_items(*plain).size(), 2u);
}

}  // namespace
}  // namespace lv::platform
