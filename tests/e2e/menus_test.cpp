// Menus and tray icons of the shell, driven inside the test process: the
// standard actions, menu events, and renderings that follow model changes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

#include "bridge/default_menu.h"
#include "config/config.h"
#include "config/context.h"
#include "platform/gtk/window_native.h"
#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/in_process.h"
#include "tests/support/main_thread.h"
#include "tests/support/tray_host.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

using platform::MenuItem;
using platform::PredefinedKind;

// Nothing answers there: the pages play no part here, and no server of ours
// has to wait for the engine's idle connections when the test ends.
constexpr const char* kNoOrigin = "http://127.0.0.1:1";

// An unset variable gives an empty string, because building a std::string from a null pointer is
// undefined.
std::string bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

// The first item of this kind anywhere below `menu`.
std::shared_ptr<MenuItem> standard_item(const MenuItem& menu, PredefinedKind kind) {
    // The search goes depth first and looks at each child before the child's own items. With two
    // items of one kind, the one met first in menu order is returned.
    for (const auto& child : menu.items()) {
        if (child->predefined_kind() == kind)
            return child;
        if (auto found = standard_item(*child, kind))
            return found;
    }
    // Reached when neither the children nor anything below them match, which also covers a menu
    // without items.
    return nullptr;
}

// Runs the item's action on the main thread, as a pick from the bar would. The kind must occur in
// the application menu, because the search result is used without a null check. A failed assertion
// leaves this helper and not the calling test.
void activate(bridge::Runtime& shell, PredefinedKind kind) {
    ASSERT_TRUE(run_on_main([&] { standard_item(*shell.menus().app_menu(), kind)->activate(); }));
}

// Copies the toolkit's linked list into a vector for access by index. The list is freed here, but
// the widgets stay with their container, so the pointers hold no longer than the menu keeps those
// items. Call it on the main thread.
std::vector<GtkWidget*> children_of(GtkWidget* shell) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = list; l; l = l->next)
        out.push_back(GTK_WIDGET(l->data));
    g_list_free(list);
    return out;
}

// The text a menu item shows ("" for separators); an icon item holds its
// label in a box beside the image.
std::string shown_text(GtkWidget* item) {
    // A separator has no child widget, and the null falls through to the empty string at the end.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (child && GTK_IS_BOX(child)) {
        for (auto* part : children_of(child)) {
            if (GTK_IS_LABEL(part))
                return gtk_label_get_text(GTK_LABEL(part));
        }
    }
    // The label's text comes without mnemonic underscores, so an item labelled "C_lose Window"
    // reads "Close Window" here.
    return child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

// Separators are kept as empty strings, so an index into this list is also an index into
// children_of.
std::vector<std::string> shown_texts(GtkWidget* shell) {
    std::vector<std::string> out;
    for (auto* item : children_of(shell))
        out.push_back(shown_text(item));
    return out;
}

// The result is looked up afresh on each call, so callers see the current bar even after the
// application menu was replaced.
GtkWidget* menu_bar(bridge::Runtime& shell) {
    return shell.windows().find("main")->native().menu_bar;
}

// The index counts top level entries from 0. A wrong index throws from at() instead of reading
// past the end.
GtkWidget* submenu_of(GtkWidget* bar, size_t index) {
    return gtk_menu_item_get_submenu(GTK_MENU_ITEM(children_of(bar).at(index)));
}

// The shortcut installed for an item, as its accel label shows it.
std::pair<guint, GdkModifierType> shortcut_of(GtkWidget* item) {
    // Key 0 with no modifiers stands for an item without a shortcut.
    std::pair<guint, GdkModifierType> out{0, GdkModifierType{}};
    GList* closures = gtk_widget_list_accel_closures(item);
    // With more than one shortcut on an item, the last one found is returned.
    for (GList* l = closures; l; l = l->next) {
        auto* closure = static_cast<GClosure*>(l->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        // The group is searched for the entry whose closure is this very pointer. The lambda
        // captures nothing, so that it converts to the C callback type, and gets the closure
        // through the data argument.
        GtkAccelKey* key = gtk_accel_group_find(
            group, [](GtkAccelKey*, GClosure* c, gpointer data) -> gboolean { return c == data; },
            closure);
        if (key)
            out = {key->accel_key, key->accel_mods};
    }
    g_list_free(closures);
    return out;
}

// Focus is granted by the window manager some time after the window is shown, so it is polled. The
// standard window items act on the focused window and need this to have succeeded.
bool main_focused(bridge::Runtime& shell) {
    return eventually_on_main([&] { return shell.windows().find("main")->is_focused(); });
}

// The widgets exist while the shell runs, so one main thread task copies texts and shortcuts into
// locals, and the comparisons follow after the shell has ended.
TEST(Menus, TheDefaultMenuBarShowsItsItemsWithoutServicesAndHideOthers) {
    std::vector<std::string> top, application, edit, window;
    std::vector<std::pair<guint, GdkModifierType>> shortcuts;
    std::string close_label;
    const int code = run_shell(config::make_config(kNoOrigin), [&](bridge::Runtime& shell) {
        ASSERT_TRUE(run_on_main([&] {
            GtkWidget* bar = menu_bar(shell);
            top = shown_texts(bar);
            // The indexes used here follow the order of the bar: 0 is the application menu, 1
            // File, 2 Edit, 3 View and 4 Window.
            application = shown_texts(submenu_of(bar, 0));
            edit = shown_texts(submenu_of(bar, 2));
            window = shown_texts(submenu_of(bar, 4));
            const auto quit = children_of(submenu_of(bar, 0)).back();
            const auto edit_items = children_of(submenu_of(bar, 2));
            const auto file_close = children_of(submenu_of(bar, 1)).front();
            const auto full_screen = children_of(submenu_of(bar, 3)).front();
            // Index 1 of Edit is Redo and index 4 is Copy, because the separator at index 2 counts
            // too. The expected list below keeps this order.
            shortcuts = {shortcut_of(quit), shortcut_of(edit_items[1]), shortcut_of(edit_items[4]),
                         shortcut_of(file_close), shortcut_of(full_screen)};
            // Reads the raw label with its underscore, where shown_text would drop it.
            close_label = gtk_label_get_label(GTK_LABEL(gtk_bin_get_child(GTK_BIN(file_close))));
        }));
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(top,
              (std::vector<std::string>{"Lumevarde", "File", "Edit", "View", "Window", "Help"}));
    // Each empty string is a separator. Comparing the whole list is what proves that no Services
    // or Hide Others entry is shown.
    EXPECT_EQ(application, (std::vector<std::string>{"About Lumevarde", "", "Hide Lumevarde", "",
                                                     "Quit Lumevarde"}));
    EXPECT_EQ(edit,
              (std::vector<std::string>{"Undo", "Redo", "", "Cut", "Copy", "Paste", "Select All"}));
    EXPECT_EQ(window, (std::vector<std::string>{"Minimize", "Zoom", "", "Close Window"}));
    const auto ctrl = GDK_CONTROL_MASK;
    // In order: quit, redo, copy, close window and full screen. F11 is expected with no modifier
    // at all.
    EXPECT_EQ(shortcuts,
              (std::vector<std::pair<guint, GdkModifierType>>{
                  {GDK_KEY_q, ctrl},
                  {GDK_KEY_z, static_cast<GdkModifierType>(GDK_SHIFT_MASK | GDK_CONTROL_MASK)},
                  {GDK_KEY_c, ctrl},
                  {GDK_KEY_w, ctrl},
                  {GDK_KEY_F11, static_cast<GdkModifierType>(0)}}));
    // The mnemonic letter is the toolkit's underlined one.
    EXPECT_EQ(close_label, "C_lose Window");
}

// Each item is activated and the window's state is then polled, because the window manager applies
// such changes later. Every step starts from the state the one before it left.
TEST(Menus, WindowItemsActOnTheKeyWindow) {
    bool maximized = false, restored = false, full = false, windowed = false, minimized = false;
    const int code = run_shell(config::make_config(kNoOrigin), [&](bridge::Runtime& shell) {
        ASSERT_TRUE(main_focused(shell));
        // The outer star unwraps the result of run_on_main. The pointer is used in the polls
        // below, so the main window has to stay alive through the test.
        auto* w = *run_on_main([&] { return shell.windows().find("main"); });
        activate(shell, PredefinedKind::Maximize);
        maximized = eventually_on_main([&] { return w->is_maximized(); });
        // The same item toggles: the first activation maximizes and the second restores. Waiting
        // for the first to take effect matters, as the second depends on the current state. Full
        // screen below works in the same way.
        activate(shell, PredefinedKind::Maximize);
        restored = eventually_on_main([&] { return !w->is_maximized(); });
        activate(shell, PredefinedKind::Fullscreen);
        full = eventually_on_main([&] { return w->is_fullscreen(); });
        activate(shell, PredefinedKind::Fullscreen);
        windowed = eventually_on_main([&] { return !w->is_fullscreen(); });
        // The window must hold the focus again after the state changes, or Minimize would have no
        // key window to act on.
        ASSERT_TRUE(main_focused(shell));
        // Minimizing comes last because a minimized window is no longer there to receive the other
        // actions.
        activate(shell, PredefinedKind::Minimize);
        minimized = eventually_on_main([&] { return w->is_minimized(); });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(maximized);
    EXPECT_TRUE(restored);
    EXPECT_TRUE(full);
    EXPECT_TRUE(windowed);
    EXPECT_TRUE(minimized);
}

TEST(Menus, CloseWindowIsACloseRequestAndHideHidesEveryWindow) {
    auto config = config::make_config(kNoOrigin);
    // The second window is a copy of the first configured one. It needs a label of its own, as the
    // windows are looked up by label.
    auto second = config.app.windows.front();
    second.label = "second";
    second.center = false;
    // The window manager would focus the second window whenever it gets
    // round to mapping it, which on a busy machine may be after the test has
    // put the focus on the main window.
    second.focus = false;
    config.app.windows.push_back(second);
    bool closed_to_hidden = false, all_hidden = false;
    ShellSetup setup{.config = std::move(config), .tray_host = true};
    const int code = run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // The GDK window is null until the widget is realized, so that is tested first. Viewable
        // means that the window and its parents are mapped, which is more than being marked
        // visible.
        const auto viewable = [&](const char* label) {
            GdkWindow* gdk =
                gtk_widget_get_window(GTK_WIDGET(shell.windows().find(label)->native().window));
            return gdk && gdk_window_is_viewable(gdk);
        };
        // Both windows have to be on screen before the focus is set, otherwise a late mapping
        // could disturb it.
        ASSERT_TRUE(eventually_on_main([&] { return viewable("main") && viewable("second"); }));
        ASSERT_TRUE(run_on_main([&] { (void)shell.windows().find("main")->set_focus(); }));
        ASSERT_TRUE(main_focused(shell));
        activate(shell, PredefinedKind::CloseWindow);
        // The main window is hidden but still registered: both labels remain, so it was not
        // destroyed. The second window must stay visible, which shows that the request reached one
        // window.
        closed_to_hidden = eventually_on_main([&] {
            return !shell.windows().find("main")->is_visible() &&
                   shell.windows().find("second")->is_visible() &&
                   shell.windows().labels().size() == 2;
        });
        // The main window is shown again so that Hide finds two visible windows and has to hide
        // both.
        ASSERT_TRUE(run_on_main([&] { (void)shell.windows().find("main")->show(); }));
        activate(shell, PredefinedKind::Hide);
        all_hidden = eventually_on_main([&] {
            return !shell.windows().find("main")->is_visible() &&
                   !shell.windows().find("second")->is_visible();
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(closed_to_hidden);
    EXPECT_TRUE(all_hidden);
}

TEST(Menus, AboutOpensThePanelWithTheNameAndVersion) {
    bool shown = false;
    const int code = run_shell(config::make_config(kNoOrigin), [&](bridge::Runtime& shell) {
        activate(shell, PredefinedKind::About);
        // The panel is not handed out by the menu, so the poll searches the toolkit's toplevel
        // windows for an about dialog and compares its name, version and visibility.
        shown = eventually_on_main([&] {
            bool found = false;
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* l = toplevels; l; l = l->next) {
                if (!GTK_IS_ABOUT_DIALOG(l->data))
                    continue;
                auto* about = GTK_ABOUT_DIALOG(l->data);
                found = std::string(gtk_about_dialog_get_program_name(about)) == "Lumevarde" &&
                        std::string(gtk_about_dialog_get_version(about)) == "0.1.0" &&
                        gtk_widget_get_visible(GTK_WIDGET(about));
            }
            // The list belongs to the caller and the windows in it do not, so the list alone is
            // freed on every poll.
            g_list_free(toplevels);
            return found;
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shown);
}

TEST(Menus, EventsCarryTheItemIdToItsHandlerAndEveryMenuHandlerButStandardItemsRaiseNone) {
    // Handlers append to the list while the test waits for it to fill, so both sides take this
    // lock.
    std::mutex mutex;
    std::vector<std::string> seen;
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    };
    std::string previous_id;
    std::vector<std::string> bar_texts;
    const int code = run_shell(config::make_config(kNoOrigin), [&](bridge::Runtime& shell) {
        std::shared_ptr<MenuItem> custom, copy;
        ASSERT_TRUE(run_on_main([&] {
            // This item gets a handler of its own besides the one for all menus, so that one
            // activation should be recorded twice.
            custom = MenuItem::item({.id = "custom", .text = "&Custom"});
            custom->set_handler([&](const std::string& id) { record("item " + id); });
            copy = MenuItem::predefined(PredefinedKind::Copy);
            auto sub = MenuItem::submenu({.text = "Extra"});
            (void)sub->append(copy);
            (void)sub->append(custom);
            auto bar = MenuItem::menu();
            (void)bar->append(sub);
            shell.menus().on_menu_event(
                [&](bridge::Runtime&, const std::string& id) { record("menu " + id); });
            // Replacing the application menu returns the previous one. Finding the window menu's
            // id in it shows that it was the default menu.
            auto previous = shell.menus().set_app_menu(bar);
            previous_id = (*previous)->get(bridge::kWindowMenuId) ? bridge::kWindowMenuId : "";
            // Read in the same main thread task as the replacement, so the bar must already show
            // the new menu when set_app_menu returns.
            bar_texts = shown_texts(menu_bar(shell));
            // Copy goes first on purpose for the check below: an event from it would stand ahead
            // of the two from the custom item.
            copy->activate();
            custom->activate();
        }));
        // The outcome of the wait is not checked here, because a missing event shows up when the
        // whole list is compared.
        eventually_on_main([&] {
            std::lock_guard lock(mutex);
            return seen.size() >= 2;
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(previous_id, bridge::kWindowMenuId);
    EXPECT_EQ(bar_texts, (std::vector<std::string>{"Extra"}));
    // The item's own handler runs before the one for all menus, and the standard Copy item left no
    // trace.
    EXPECT_EQ(seen, (std::vector<std::string>{"item custom", "menu custom"}));
}

// All changes and looks happen inside one main thread task, with no turn of the main loop in
// between. The bar therefore has to follow the model at once, not at some later redraw.
TEST(Menus, TheMenuBarFollowsChangesOfTheModel) {
    struct Seen {
        std::vector<std::string> top;
        std::vector<std::string> items;
        bool sensitive = true;
        bool active = false;
    };
    std::vector<Seen> steps;
    bool model_checked_by_click = true;
    const int code = run_shell(config::make_config(kNoOrigin), [&](bridge::Runtime& shell) {
        std::shared_ptr<MenuItem> sub, plain, check;
        auto look = [&] {
            GtkWidget* bar = menu_bar(shell);
            Seen s;
            s.top = shown_texts(bar);
            // The default bar has six entries, so seven means that the extra submenu is there, at
            // index 6. Without it the fields for its items keep their defaults.
            if (s.top.size() == 7) {
                GtkWidget* menu = submenu_of(bar, 6);
                s.items = shown_texts(menu);
                const auto items = children_of(menu);
                s.sensitive = gtk_widget_get_sensitive(items.at(0));
                s.active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items.at(1)));
            }
            steps.push_back(s);
        };
        ASSERT_TRUE(run_on_main([&] {
            sub = MenuItem::submenu({.text = "E&xtra"});
            plain = MenuItem::item({.id = "plain", .text = "Plain"});
            check = MenuItem::check({.id = "check", .text = "Check &me"});
            (void)sub->append(plain);
            (void)sub->append(check);
            (void)shell.menus().app_menu()->append(sub);
            // Step 0 is the bar with the submenu just added. Step 1 below follows the change of
            // text, enabled state and check mark.
            look();
            (void)plain->set_text("Re&named && more");
            (void)plain->set_enabled(false);
            (void)check->set_checked(true);
            look();
            // The user picks the check item in the bar: the model follows.
            gtk_menu_item_activate(
                GTK_MENU_ITEM(children_of(submenu_of(menu_bar(shell), 6)).at(1)));
            // The item was checked from code just before, so the click turns it off. The model is
            // read here as well, since step 2 sees just the widget.
            model_checked_by_click = check->checked();
            look();
            (void)shell.menus().app_menu()->remove(*sub);
            // Step 3 shows the bar after the submenu was removed from the model.
            look();
        }));
    });
    EXPECT_EQ(code, 0);
    // An assertion that fails in the callback ends it early, so the number of steps is verified
    // before they are indexed.
    ASSERT_EQ(steps.size(), 4u);
    const std::vector<std::string> default_top = {"Lumevarde", "File",   "Edit",
                                                  "View",      "Window", "Help"};
    auto with_extra = default_top;
    with_extra.push_back("Extra");
    EXPECT_EQ(steps[0].top, with_extra);
    EXPECT_EQ(steps[0].items, (std::vector<std::string>{"Plain", "Check me"}));
    EXPECT_TRUE(steps[0].sensitive);
    EXPECT_FALSE(steps[0].active);
    // A single ampersand marks the mnemonic and disappears, while a double one shows as a literal
    // ampersand: "Re&named && more" becomes "Renamed & more".
    EXPECT_EQ(steps[1].items, (std::vector<std::string>{"Renamed & more", "Check me"}));
    EXPECT_FALSE(steps[1].sensitive);
    EXPECT_TRUE(steps[1].active);
    EXPECT_FALSE(model_checked_by_click);
    EXPECT_FALSE(steps[2].active);
    EXPECT_EQ(steps[3].top, default_top);
}

// The menu is changed while it is open, and the same popup widget is read before and after, so the
// open menu itself must be updated and not replaced by a new one.
TEST(Menus, AContextMenuOpensInTheWindowAndFollowsChangesOfTheModel) {
    std::vector<std::string> before, after;
    bool shown = false;
    std::string seen;
    const int code = run_shell(config::make_config(kNoOrigin), [&](bridge::Runtime& shell) {
        ASSERT_TRUE(main_focused(shell));
        std::shared_ptr<MenuItem> menu, first;
        ASSERT_TRUE(run_on_main([&] {
            menu = MenuItem::menu();
            first = MenuItem::item({.id = "first", .text = "&First"});
            (void)menu->append(first);
            (void)menu->append(MenuItem::predefined(PredefinedKind::Separator));
            (void)menu->append(MenuItem::check({.id = "second", .text = "Second"}));
            (void)menu->append(MenuItem::icon_item(
                {.text = "&Icon", .icon = platform::Image{{0, 0, 255, 255}, 1, 1}}));
            // The image above is one pixel of four bytes, which suffices to get the boxed kind of
            // item that shown_text has to look into.
            shell.menus().on_menu_event(
                [&](bridge::Runtime&, const std::string& id) { seen = id; });
            ASSERT_TRUE(
                shell.windows().find("main")->popup_menu(menu, platform::PhysicalPosition{40, 60}));
        }));
        GtkWidget* popup = nullptr;
        ASSERT_TRUE(run_on_main([&] {
            popup = shell.windows().find("main")->native().popup_view->widget();
            before = shown_texts(popup);
        }));
        // The popup is mapped after popup_menu has returned, so this wait comes before the menu is
        // changed in its open state.
        shown = eventually_on_main([&] { return gtk_widget_get_mapped(popup) == TRUE; });
        ASSERT_TRUE(run_on_main([&] {
            (void)first->set_text("Changed");
            (void)menu->remove_at(1);
            // By now the first text has changed and remove_at(1) has taken out the separator,
            // leaving Changed, Second and Icon.
            after = shown_texts(popup);
            // Activating the widget stands for the user's pick, and deactivating the shell then
            // closes the menu.
            gtk_menu_item_activate(GTK_MENU_ITEM(children_of(popup).front()));
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(popup));
        }));
        eventually_on_main([&] { return !seen.empty(); });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(before, (std::vector<std::string>{"First", "", "Second", "Icon"}));
    EXPECT_EQ(after, (std::vector<std::string>{"Changed", "Second", "Icon"}));
    // The event carries the item's id, which the change of its text did not touch.
    EXPECT_EQ(seen, "first");
}

// The test looks at the tray icon from two sides: it changes the model on the main thread and
// reads the result over the bus as a tray host, then clicks over the bus and watches the model and
// the handlers.
TEST(Menus, TheTrayIconsExportedMenuAndEventsFollowTheShell) {
    TestTrayWatcher watcher(bus_address());
    std::mutex mutex;
    std::vector<std::string> seen;
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    };
    std::optional<TrayHostClient::MenuEntry> before, after;
    std::optional<TrayHostClient::ToolTip> tooltip;
    bool unchecked_by_click = false, gone = false;
    const int code = run_shell(config::make_config(kNoOrigin), [&](bridge::Runtime& shell) {
        // The items are kept outside the task so that later tasks can change them and the check
        // item's state can be polled.
        std::shared_ptr<MenuItem> plain, check, sub;
        ASSERT_TRUE(run_on_main([&] {
            plain = MenuItem::item({.id = "plain", .text = "Plain"});
            check = MenuItem::check({.id = "check", .text = "Check", .checked = true});
            sub = MenuItem::submenu({.id = "sub", .text = "More"});
            (void)sub->append(MenuItem::item({.id = "inner", .text = "Inner"}));
            auto menu = MenuItem::menu();
            for (const auto& item : {plain, check, sub})
                (void)menu->append(item);
            (void)menu->append(MenuItem::icon_item(
                {.id = "icon", .text = "Icon", .icon = platform::Image{{255, 0, 0, 255}, 1, 1}}));
            shell.menus().on_menu_event(
                [&](bridge::Runtime&, const std::string& id) { record("menu " + id); });
            // The icon's own handler receives clicks, while picks from its menu go to the handler
            // for all menus set above.
            auto tray = shell.menus().add_tray(
                {.id = "test", .menu = menu, .tooltip = "First"},
                [&](bridge::Runtime&, platform::TrayIcon& icon, const platform::TrayEvent& e) {
                    // Writes an event as one line, such as "test Click Left Down at 3,4", so that
                    // the order and contents of all events can be compared at once.
                    record(icon.id() + " " + std::string(to_string(e.kind)) + " " +
                           std::string(to_string(e.button)) + " " +
                           std::string(to_string(e.button_state)) + " at " +
                           std::to_string(e.position.x) + "," + std::to_string(e.position.y));
                });
            ASSERT_TRUE(tray) << tray.error().message;
        }));
        // The bus calls are made from the test's own thread, which leaves the main thread free to
        // answer them.
        const auto service = watcher.wait_for_item();
        ASSERT_TRUE(service);
        TrayHostClient host(bus_address(), *service);
        before = host.menu_layout();

        // The label, the submenu and the tooltip are changed after the first layout was read, so
        // the second reading has to show the export following the model.
        ASSERT_TRUE(run_on_main([&] {
            (void)plain->set_text("Re&named");
            (void)sub->append(MenuItem::item({.id = "added", .text = "Added"}));
            (void)shell.menus().tray("test")->set_tooltip("Second");
        }));
        after = host.menu_layout();
        tooltip = host.tooltip();
        ASSERT_TRUE(after);
        // Index 1 is the check item. Its id is taken from the newer layout.
        ASSERT_TRUE(host.click_menu_item(after->children.at(1).id));
        // The item started out checked, so a single click from the host must turn it off in the
        // model.
        unchecked_by_click = eventually_on_main([&] { return !check->checked(); });
        ASSERT_TRUE(host.call("Activate", 3, 4));
        // Three events are due: one for the check item and two for the activation, button down and
        // button up.
        eventually_on_main([&] {
            std::lock_guard lock(mutex);
            return seen.size() >= 3;
        });
        ASSERT_TRUE(run_on_main([&] { (void)shell.menus().remove_tray("test"); }));
        // The icon has left the bus when its name no longer has an owner, which can happen shortly
        // after remove_tray returns.
        gone = x11::eventually([&] { return !host.owner_pid(); });
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->children.size(), 4u);
    // These are the eight bytes every PNG file starts with. The item was given raw pixels, so
    // finding them shows that the menu exports its icons as PNG data.
    const std::vector<uint8_t> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Stops the test on shorter data, since the copy below reads eight bytes from the start.
    ASSERT_GE(before->children[3].icon_data.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(before->children[3].icon_data.begin(),
                                   before->children[3].icon_data.begin() + 8),
              png_signature);
    EXPECT_TRUE(before->children[0].icon_data.empty());
    EXPECT_EQ(before->children[0].label, "Plain");
    EXPECT_EQ(before->children[1].toggle_type, "checkmark");
    EXPECT_EQ(before->children[1].toggle_state, 1);
    ASSERT_EQ(before->children[2].children.size(), 1u);
    EXPECT_EQ(before->children[2].children[0].label, "Inner");
    ASSERT_TRUE(after);
    // dbusmenu labels mark the mnemonic with "_", like the toolkit's.
    EXPECT_EQ(after->children[0].label, "Re_named");
    // The entry keeps its id when its text changes, so an id from an earlier layout still names
    // the same item.
    EXPECT_EQ(after->children[0].id, before->children[0].id);
    ASSERT_EQ(after->children[2].children.size(), 2u);
    EXPECT_EQ(after->children[2].children[1].label, "Added");
    ASSERT_TRUE(tooltip);
    EXPECT_EQ(tooltip->title, "Second");
    EXPECT_TRUE(unchecked_by_click);
    // The click on the menu entry comes first because it was made first. The coordinates are those
    // passed to Activate.
    EXPECT_EQ(seen, (std::vector<std::string>{"menu check", "test Click Left Down at 3,4",
                                              "test Click Left Up at 3,4"}));
    EXPECT_TRUE(gone);
}

// The shell is built directly and never run, since the failure is expected from build() itself. An
// error returned by the menu callback must come out with its message unchanged.
TEST(Menus, AFailingApplicationMenuStopsTheBuildWithItsError) {
    auto context = config::build_context(config::built_in_assets(), config::make_config(kNoOrigin));
    ASSERT_TRUE(context);
    runtime::ShellBuilder builder;
    builder.menu([](bridge::Runtime&) -> Result<std::shared_ptr<platform::Menu>> {
        return fail("no menu today");
    });
    auto shell = builder.build(std::move(*context));
    ASSERT_FALSE(shell);
    EXPECT_EQ(shell.error().message, "no menu today");
}

// This case starts the application as a process of its own, because the exit status and the error
// output are what is checked.
TEST(Menus, WithoutADefaultWindowIconTheSetupStopsWithMissingAppIconBundle) {
    HttpServer origin;
    auto app = start_app({.origin = origin.origin(), .env = {{"LV_TEST_NO_ICON", "1"}}});
    // The wait is limited to 30 seconds and gives an empty result if the process is still running,
    // so a shell that starts in spite of the missing icon fails here.
    const auto status = app->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    // The searched text includes the line break, so nothing may follow the message on its line.
    EXPECT_NE(app->stderr_text().find("missing app icon bundle\n"), std::string::npos)
        << app->stderr_text();
}

}  // namespace
}  // namespace lv::test
