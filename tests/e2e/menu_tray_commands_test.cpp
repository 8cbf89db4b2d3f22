// The menu and tray commands from a local page: menus built by the page, its
// handlers hearing activations, context menus, application and window menus,
// and a tray icon seen by a tray host on the test's session bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "bridge/commands/core.h"
#include "platform/gtk/menu_view.h"
#include "platform/gtk/window_native.h"
#include "tests/e2e/commands_support.h"
#include "tests/support/main_thread.h"
#include "tests/support/tray_host.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

// An unset variable becomes an empty string here, since a std::string must not be built from a
// null pointer. The tray test hands the result to both its watcher and its host client, so the two
// talk over the same bus.
std::string bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

// The page's channel helper: the messages of one channel, taken in order
// with next().
const char* kChannels = R"(
  const channel = () => {
    const c = { messages: [], taken: 0, waiting: null }
    c.id = '__CHANNEL__:' + window.__SHELL_INTERNALS__.transformCallback((m) => {
      if (m.end) return
      c.messages.push(m.message)
      if (c.waiting) { const resolve = c.waiting; c.waiting = null; resolve(c.messages[c.taken++]) }
    })
    c.next = () => new Promise((resolve) => {
      if (c.taken < c.messages.length) resolve(c.messages[c.taken++])
      else c.waiting = resolve
    })
    return c
  }
)";

// The page runs the whole command sequence on its own and gathers every reply in one object, which
// the test then checks field by field. The popup comes after that report because it needs the test
// to act as the user. Later steps build on the menu left by earlier ones, so adding or moving a
// step shifts the expected ids and counts.
TEST(MenuCommands, BuildChangeAndShowMenusFromAPage) {
    // Declared outside the callback because the page setup and the callback both refer to it, so
    // it has to outlive run_shell.
    Reports reports;
    auto setup = command_page(std::string(kChannels) + R"(
      (async () => {
        const m = (cmd, args) => call('menu|' + cmd, args)
        const out = {}
        const events = channel()
        const made = await m('new', { kind: 'Menu', handler: events.id, options: { id: 'ctx', items: [
          { id: 'open', text: 'Open' }, { item: 'Separator' }, { id: 'flag', text: 'Flag', checked: true },
          { id: 'more', text: 'More', items: [{ id: 'deep', text: 'Deep' }] }] } })
        out.made = made
        const [menu] = made.ok
        const items = async () => (await m('items', { rid: menu, kind: 'Menu' })).ok
        out.kinds = (await items()).map((t) => [t[1], t[2]])
        const save = (await m('new', { kind: 'MenuItem', options: { id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+S' } })).ok[0]
        out.append = await m('append', { rid: menu, kind: 'Menu', items: [[save, 'MenuItem']] })
        out.prepend = await m('prepend', { rid: menu, kind: 'Menu', items: [{ id: 'a', text: 'A' }, { id: 'b', text: 'B' }] })
        out.insert = await m('insert', { rid: menu, kind: 'Menu', items: [{ id: 'mid', text: 'Mid' }], position: 3 })
        out.ids = (await items()).map((t) => t[1])
        out.get = (await m('get', { rid: menu, kind: 'Menu', id: 'save' })).ok.slice(1)
        out.getMissing = await m('get', { rid: menu, kind: 'Menu', id: 'nope' })
        out.removeAt = (await m('remove_at', { rid: menu, kind: 'Menu', position: 0 })).ok.slice(1)
        out.removeAtFar = await m('remove_at', { rid: menu, kind: 'Menu', position: 99 })
        out.remove = await m('remove', { rid: menu, kind: 'Menu', item: [save, 'MenuItem'] })
        out.removeAgain = await m('remove', { rid: menu, kind: 'Menu', item: [save, 'MenuItem'] })
        out.afterRemoval = (await items()).map((t) => t[1])

        const flag = (await m('get', { rid: menu, kind: 'Menu', id: 'flag' })).ok[0]
        out.checked = [(await m('is_checked', { rid: flag, kind: 'Check' })).ok]
        await m('set_checked', { rid: flag, kind: 'Check', checked: false })
        out.checked.push((await m('is_checked', { rid: flag, kind: 'Check' })).ok)
        await m('set_text', { rid: save, kind: 'MenuItem', text: 'Save as' })
        out.text = await m('text', { rid: save, kind: 'MenuItem' })
        await m('set_enabled', { rid: save, kind: 'MenuItem', enabled: false })
        out.enabled = await m('is_enabled', { rid: save, kind: 'MenuItem' })
        out.accelerator = [await m('set_accelerator', { rid: save, kind: 'MenuItem', accelerator: 'Shift+CmdOrCtrl+S' }),
                           await m('set_accelerator', { rid: save, kind: 'MenuItem', accelerator: null })]
        out.badAccelerator = await m('set_accelerator', { rid: save, kind: 'MenuItem', accelerator: 'Ctrl+' })
        out.notCheck = await m('is_checked', { rid: save, kind: 'MenuItem' })
        out.menuText = await m('text', { rid: menu, kind: 'Menu' })
        out.otherKind = await m('text', { rid: save, kind: 'Check' })
        out.saveRid = save
        out.appendToItem = await m('append', { rid: save, kind: 'MenuItem', items: [{ text: 'x' }] })
        out.menuInMenu = await m('append', { rid: menu, kind: 'Menu', items: [[menu, 'Menu']] })
        const more = (await m('get', { rid: menu, kind: 'Menu', id: 'more' })).ok[0]
        out.selfContained = await m('append', { rid: more, kind: 'Submenu', items: [[more, 'Submenu']] })
        out.badPredefined = await m('new', { kind: 'Predefined', options: { item: 'Dance' } })
        out.badKind = await m('new', { kind: 'Button' })
        const icon = (await m('new', { kind: 'Icon', options: { text: 'Pic', icon: { rgba: [0, 0, 255, 255], width: 1, height: 1 } } })).ok[0]
        out.iconSet = [await m('set_icon', { rid: icon, kind: 'Icon', icon: null }),
                       await m('set_icon', { rid: icon, kind: 'Icon', icon: '/tmp/x.png' }),
                       await m('set_icon', { rid: save, kind: 'MenuItem', icon: null })]
        out.nsapp = [await m('set_as_windows_menu_for_nsapp', { rid: more }),
                     await m('set_as_help_menu_for_nsapp', { rid: more }),
                     (await m('set_as_help_menu_for_nsapp', { rid: menu })).err !== undefined]

        const previous = await m('set_as_app_menu', { rid: menu })
        out.previousAppMenu = previous.ok[1]
        out.appMenuBack = (await m('set_as_app_menu', { rid: previous.ok[0] })).ok[1]
        const fresh = (await m('create_default')).ok
        out.freshMenu = fresh[1]
        out.windowMenu = (await m('set_as_window_menu', { rid: fresh[0] })).ok[1]
        out.windowMenuAgain = (await m('set_as_window_menu', { rid: menu, window: 'main' })).ok[1]
        out.windowMenuNowhere = await m('set_as_window_menu', { rid: menu, window: 'nope' })
        await report(out)

        out.popup = await m('popup', { rid: menu, kind: 'Menu', at: { Logical: { x: 40, y: 60 } } })
        await report({ popup: out.popup })
        report({ activated: await events.next() })
      })().catch(fail)
    )",
                              reports, {});
    // The callback blocks in reports.next() while the page works, and it reaches widgets and
    // windows through run_on_main instead of touching them directly.
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        auto out = reports.next();
        ASSERT_TRUE(out);
        const auto& o = *out;
        // A script that threw lands in its catch handler and never fills in the fields below, so
        // this check comes first and prints what arrived.
        ASSERT_FALSE(o.contains("failed")) << o.dump();
        // A successful `new` replies with a pair, the resource id at index 0 and the item id at
        // index 1.
        EXPECT_EQ(o["made"]["ok"][1], "ctx");
        // Four direct children were given. The nested `deep` is not among them, because `items`
        // lists one level.
        ASSERT_EQ(o["kinds"].size(), 4u);
        EXPECT_EQ(o["kinds"][0], Json::parse(R"(["open","MenuItem"])"));
        // The separator was given no id, so its kind alone is compared.
        EXPECT_EQ(o["kinds"][1][1], "Predefined");
        // No kind was named for the items inside the options. The shape decides: `checked` makes a
        // Check, `items` a Submenu, `item` a Predefined, and an entry with just an id and a text a
        // MenuItem.
        EXPECT_EQ(o["kinds"][2], Json::parse(R"(["flag","Check"])"));
        EXPECT_EQ(o["kinds"][3], Json::parse(R"(["more","Submenu"])"));
        for (const char* key : {"append", "prepend", "insert", "remove"}) {
            EXPECT_EQ(o[key], Json::parse(R"({"ok":null})")) << key;
        }
        // The menu starts as open, separator, flag, more. Appending puts save last, prepending
        // puts a and b in front in the order given, and inserting at position 3 counts from the
        // new front: a, b, open, mid, separator, flag, more, save.
        EXPECT_EQ(o["ids"][0], "a");
        EXPECT_EQ(o["ids"][1], "b");
        EXPECT_EQ(o["ids"][2], "open");
        EXPECT_EQ(o["ids"][3], "mid");
        EXPECT_EQ(o["ids"].back(), "save");
        // The script cuts off the resource id with slice(1), as its value is not fixed, and leaves
        // the item id and kind.
        EXPECT_EQ(o["get"], Json::parse(R"(["save","MenuItem"])"));
        // Looking up an id that is not in the menu is a null reply and not an error.
        EXPECT_EQ(o["getMissing"], Json::parse(R"({"ok":null})"));
        // Position 0 holds a, the first of the two prepended items, and the reply describes the
        // item taken out.
        EXPECT_EQ(o["removeAt"], Json::parse(R"(["a","MenuItem"])"));
        // A position past the end is answered with null, in contrast to removing an absent item by
        // its handle, which fails as checked next.
        EXPECT_EQ(o["removeAtFar"], Json::parse(R"({"ok":null})"));
        EXPECT_EQ(o["removeAgain"]["err"], "menu error: item not found");
        // Eight items less a and save leaves b, open, mid, the separator, flag and more.
        EXPECT_EQ(o["afterRemoval"].size(), 6u);
        // The item was made with checked true, and the second reading follows set_checked with
        // false.
        EXPECT_EQ(o["checked"], Json::parse("[true,false]"));
        // By now save has been removed from the menu, yet its resource id still works: leaving a
        // menu does not end the page's own hold on the item.
        EXPECT_EQ(o["text"]["ok"], "Save as");
        EXPECT_EQ(o["enabled"]["ok"], false);
        // The first call sets a shortcut and the second clears it with null. Both give the same
        // empty reply.
        EXPECT_EQ(o["accelerator"], Json::parse(R"([{"ok":null},{"ok":null}])"));
        // The text names modifiers but no key after the last plus sign. The comparison covers the
        // start of the message and leaves its ending open.
        EXPECT_TRUE(o["badAccelerator"]["err"].get<std::string>().starts_with(
            "menu error: invalid accelerator `Ctrl+`"))
            << o["badAccelerator"];
        // Here the kind given matches the resource, but a plain item has no checked state, so the
        // command itself refuses it.
        EXPECT_EQ(o["notCheck"]["err"], "unexpected menu item kind");
        EXPECT_EQ(o["menuText"]["err"], "unexpected menu item kind");
        // Here the kind given does not match the resource, and the lookup fails as it would for an
        // unknown id. The message contains the number, so the page sends it along as saveRid.
        EXPECT_EQ(
            o["otherKind"]["err"],
            "The resource id " + std::to_string(o["saveRid"].get<uint32_t>()) + " is invalid.");
        EXPECT_EQ(o["appendToItem"]["err"], "unexpected menu item kind");
        // A top level menu cannot be an entry of another menu. The menu is also being added to
        // itself here, but the complaint about its kind is the one that is reported.
        EXPECT_EQ(o["menuInMenu"]["err"], "unexpected menu item kind");
        // A submenu is a valid entry, so this request gets past the kind check and is stopped
        // because it would make a cycle.
        EXPECT_EQ(o["selfContained"]["err"], "menu error: a submenu cannot contain itself");
        EXPECT_TRUE(o["badPredefined"]["err"].get<std::string>().starts_with(
            "invalid args `options` for command `new`: field `item`: unknown variant `Dance`"));
        EXPECT_TRUE(o["badKind"]["err"].get<std::string>().starts_with(
            "invalid args `kind` for command `new`: unknown variant `Button`"));
        // Null clears the icon of an icon item, a path string is refused because pixels are
        // wanted, and a plain item has no icon to set, not even to null.
        EXPECT_EQ(o["iconSet"],
                  Json::parse(R"([{"ok":null},{"err":"expected RGBA image data, found a file path"},
                                               {"err":"unexpected menu item kind"}])"));
        // Both commands accept the submenu. The third value is a flag worked out by the page, true
        // because the top level menu was turned down.
        EXPECT_EQ(o["nsapp"], Json::parse(R"([{"ok":null},{"ok":null},true])"));
        // Setting an application menu replies with the one it replaced. The page installs ctx,
        // then puts the earlier menu back, and the second reply must therefore name ctx.
        EXPECT_EQ(o["appMenuBack"], "ctx");
        EXPECT_NE(o["previousAppMenu"], "ctx");
        // The window had no menu of its own yet, so what its first window menu replaces is the
        // application menu that had just been put back.
        EXPECT_EQ(o["windowMenu"], o["previousAppMenu"]);
        // The first call named no window and the second named main. That the second gets back the
        // fresh menu shows both reached the same window.
        EXPECT_EQ(o["windowMenuAgain"], o["freshMenu"]);
        EXPECT_EQ(o["windowMenuNowhere"]["err"], "window not found");

        // This reply arrives before anything has been picked, so the popup command must answer
        // without waiting for the user's choice. If it waited, page and test would block each
        // other.
        auto popup = reports.next();
        ASSERT_TRUE(popup);
        EXPECT_EQ(*popup, Json::parse(R"({"popup":{"ok":null}})"));
        // The user picks the first item of the context menu.
        GtkWidget* menu = nullptr;
        // The view's widget pointer is fetched on the main thread and kept for the two steps
        // below, while the context menu is still open.
        ASSERT_TRUE(test::run_on_main(
            [&] { menu = shell.windows().find("main")->native().popup_view->widget(); }));
        // The menu may be mapped some time after the command has replied, so its state is polled
        // before an item is activated.
        ASSERT_TRUE(eventually_on_main([&] { return gtk_widget_get_mapped(menu) == TRUE; }));
        // Activation and closing happen in one main thread task. The list from GTK is a fresh one
        // whose widgets still belong to the menu, so the list alone is freed.
        ASSERT_TRUE(test::run_on_main([&] {
            GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
            gtk_menu_item_activate(GTK_MENU_ITEM(children->data));
            g_list_free(children);
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
        }));
        auto activated = reports.next();
        ASSERT_TRUE(activated);
        // After the removal of a, the first item is b. It was prepended after the menu was made
        // with its handler, so the handler also hears items added later, and the message is the
        // bare item id.
        EXPECT_EQ(*activated, Json::parse(R"({"activated":"b"})"));
    });
}

// Page and test take turns. The page makes the icon and reports, then waits on its channels until
// the test has clicked as a tray host. It then changes every setting and pauses, so the test can
// look at the icon before the page removes it.
TEST(TrayCommands, APageTrayIconWithMenuTooltipAndClickEvents) {
    // Created before the shell runs, so that a watcher is already there when the page makes its
    // icon.
    TestTrayWatcher watcher(bus_address());
    Reports reports;
    auto setup = command_page(std::string(kChannels) + R"(
      (async () => {
        const t = (cmd, args) => call('tray|' + cmd, args)
        const clicks = channel()
        const picks = channel()
        const menu = (await call('menu|new', { kind: 'Menu', handler: picks.id,
          options: { items: [{ id: 'hello', text: 'Hello' }, { id: 'bye', text: 'Bye' }] } })).ok[0]
        const made = await t('new', { handler: clicks.id, options: { id: 'page-tray', tooltip: 'Tip', title: 'Title',
          showMenuOnLeftClick: false, menu: [menu, 'Menu'], icon: { rgba: new Array(16 * 16 * 4).fill(128), width: 16, height: 16 } } })
        const out = { made }
        const rid = made.ok[0]
        out.again = await t('new', { handler: clicks.id, options: { id: 'page-tray' } })
        out.byId = await t('get_by_id', { id: 'page-tray' })
        out.byUnknownId = await t('get_by_id', { id: 'nope' })
        out.badIcon = await t('new', { handler: clicks.id, options: { icon: [1, 2, 3] } })
        out.noHandler = await t('new', { options: {} })
        await report(out)
        const click = await clicks.next()
        const up = await clicks.next()
        const pick = await picks.next()
        const set = {}
        set.tooltip = await t('set_tooltip', { rid, tooltip: 'Changed' })
        set.title = await t('set_title', { rid, title: null })
        set.icon = await t('set_icon', { rid, icon: { rgba: [255, 0, 0, 255], width: 1, height: 1 } })
        set.iconPath = await t('set_icon', { rid, icon: '/tmp/tray.png' })
        set.template = await t('set_icon_as_template', { rid, asTemplate: true })
        set.both = await t('set_icon_with_as_template', { rid, icon: null, asTemplate: false })
        set.leftClick = await t('set_show_menu_on_left_click', { rid, onLeft: true })
        set.tempDir = await t('set_temp_dir_path', { rid, path: '/tmp' })
        set.menu = await t('set_menu', { rid, menu: null })
        set.visible = await t('set_visible', { rid, visible: false })
        await pause({ click, up, pick, set })
        const removed = await t('remove_by_id', { id: 'page-tray' })
        report({ removed, after: await t('set_visible', { rid, visible: true }) })
      })().catch(fail)
    )",
                              reports, {});
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        auto out = reports.next();
        ASSERT_TRUE(out);
        ASSERT_FALSE(out->contains("failed")) << out->dump();
        const auto& o = *out;
        EXPECT_EQ(o["made"]["ok"][1], "page-tray");
        // Ids are unique among living icons: the second `new` fails and leaves the first icon as
        // it was, as the lookup below shows.
        EXPECT_EQ(o["again"]["err"],
                  "tray icon error: a tray icon with id `page-tray` already exists");
        // The lookup gives the same resource id as the creation did, not a second entry for the
        // same icon.
        EXPECT_EQ(o["byId"]["ok"], o["made"]["ok"][0]);
        EXPECT_EQ(o["byUnknownId"]["ok"], nullptr);
        // An array of numbers counts as raw bytes. Pixels have to come as an object with rgba,
        // width and height, as for the first icon, whose 16 by 16 pixels take 1024 values.
        EXPECT_EQ(o["badIcon"]["err"], "expected RGBA image data, found raw bytes");
        EXPECT_EQ(
            o["noHandler"]["err"],
            "invalid args `handler` for command `new`: command new missing required key handler");

        // The wait yields the bus name of the item, which the host client then uses to talk to the
        // icon as a desktop panel would.
        auto service = watcher.wait_for_item();
        ASSERT_TRUE(service);
        TrayHostClient host(bus_address(), *service);
        auto tooltip = host.tooltip();
        ASSERT_TRUE(tooltip);
        EXPECT_EQ(tooltip->title, "Tip");
        EXPECT_EQ(host.string_property("Title"), "Title");
        auto layout = host.menu_layout();
        ASSERT_TRUE(layout);
        // The layout read over the bus mirrors the page's menu, in the same order: Hello, then
        // Bye.
        ASSERT_EQ(layout->children.size(), 2u);
        EXPECT_EQ(layout->children[0].label, "Hello");
        // The two numbers are the click's coordinates and come back in the event as x 7.0 and y
        // 9.0. The single call produces two events, a button going down and one going up.
        ASSERT_TRUE(host.call("Activate", 7, 9));
        // Entries are addressed by the id found in the layout and not by position, so the layout
        // has to be read first. Index 1 is Bye.
        ASSERT_TRUE(host.click_menu_item(layout->children[1].id));

        // This report needs both click events, the pick and all the setters to have finished, so
        // it also shows that no message was lost.
        auto events = reports.next();
        ASSERT_TRUE(events);
        ASSERT_FALSE(events->contains("failed")) << events->dump();
        EXPECT_EQ((*events)["click"]["type"], "Click");
        EXPECT_EQ((*events)["click"]["id"], "page-tray");
        EXPECT_EQ((*events)["click"]["button"], "Left");
        EXPECT_EQ((*events)["click"]["buttonState"], "Down");
        EXPECT_EQ((*events)["click"]["position"], Json::parse(R"({"x":7.0,"y":9.0})"));
        EXPECT_TRUE((*events)["click"]["rect"]["position"].contains("Physical"));
        EXPECT_TRUE((*events)["click"]["rect"]["size"].contains("Physical"));
        EXPECT_EQ((*events)["up"]["buttonState"], "Up");
        EXPECT_EQ((*events)["pick"], "bye");
        // The setters share one expected reply, and iconPath is the exception because it passes a
        // file path on purpose.
        for (const auto& [name, result] : (*events)["set"].items()) {
            if (name == "iconPath") {
                EXPECT_EQ(result["err"], "expected RGBA image data, found a file path");
            } else {
                EXPECT_EQ(result, Json::parse(R"({"ok":null})")) << name;
            }
        }
        // A hidden icon stays on the bus and reports itself as Passive, which is why its tooltip
        // and menu can still be read below.
        EXPECT_TRUE(x11::eventually([&] { return host.string_property("Status") == "Passive"; }));
        EXPECT_EQ(host.tooltip()->title, "Changed");
        // Taking the menu away leaves a layout that can still be read but has no children.
        auto emptied = host.menu_layout();
        ASSERT_TRUE(emptied);
        EXPECT_TRUE(emptied->children.empty());

        // The page is held in its pause until window.next() is called. Calling it before the
        // checks above would let the page remove the icon while they read it.
        ASSERT_TRUE(test::run_on_main([&] {
            (void)shell.windows().find("main")->webview().evaluate_script("window.next()");
        }));
        auto removed = reports.next();
        ASSERT_TRUE(removed);
        // The number is handed out at run time, so the expected message is built from the id in
        // the first report.
        const std::string rid = std::to_string(o["made"]["ok"][0].get<uint32_t>());
        // Removing the icon by id also ends the page's resource entry, so the old resource id is
        // refused afterwards.
        EXPECT_EQ(*removed,
                  (Json{{"removed", {{"ok", nullptr}}},
                        {"after", {{"err", "The resource id " + rid + " is invalid."}}}}));
        // Once the icon is gone, nobody owns its bus name any more. The name may be released a
        // little later, hence the polling.
        EXPECT_TRUE(x11::eventually([&] { return !host.owner_pid(); }));
    });
}

// A menu that a page makes with a handler hears its items' activations for as
// long as it lives, and no longer: the shell keeps nothing for it once the
// page closed it and nothing else holds it. Each row: the page's step, and
// how many such menus the shell then keeps.
TEST(MenuCommands, HandlersOfMenusGoWithTheMenus) {
    Reports reports;
    // Every handler gets a channel of its own. In the held submenu case the outer menu has no
    // handler, so the one that is counted can come from nowhere but the submenu.
    auto setup = command_page(std::string(kChannels) + R"(
      (async () => {
        const m = (cmd, args) => value('menu|' + cmd, args)
        const close = (rid) => value('resources|close', { rid })
        const make = async (kind, handler) =>
          (await m('new', { kind, handler: handler ? channel().id : undefined, options: { items: [{ text: 'x' }] } }))[0]
        const three = [await make('Menu', true), await make('Menu', true), await make('Submenu', true)]
        await pause('three with handlers')
        for (const rid of three) await close(rid)
        await pause('all three closed')
        const kept = await make('Menu', false)
        const sub = await make('Submenu', true)
        await m('append', { rid: kept, kind: 'Menu', items: [[sub, 'Submenu']] })
        await close(sub)
        await pause('a submenu held by a menu')
        await close(kept)
        await pause('its menu closed')
        for (let i = 0; i < 50; ++i) await close(await make('Menu', true))
        await pause('fifty made and closed')
        report('done')
      })().catch(fail)
    )",
                              reports, {});
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // The texts must match the page's pauses in wording and order, since each row waits for
        // the next report and compares it with its own text.
        const std::pair<const char*, size_t> rows[] = {
            {"three with handlers", 3},      {"all three closed", 0},
            {"a submenu held by a menu", 1}, {"its menu closed", 0},
            {"fifty made and closed", 0},
        };
        for (const auto& [step, kept] : rows) {
            ASSERT_EQ(reports.next(), Json(step));
            // The page stands still in its pause while this counts, so it cannot make or close a
            // menu in between.
            auto count = test::run_on_main([&] { return bridge::page_menu_handler_count(shell); });
            ASSERT_TRUE(count);
            EXPECT_EQ(*count, kept) << step;
            ASSERT_TRUE(test::run_on_main([&] {
                (void)shell.windows().find("main")->webview().evaluate_script("window.next()");
            }));
        }
        EXPECT_EQ(reports.next(), Json("done"));
    });
}

// Closing a page's tray entry removes the icon it was made for, and only that
// one: after a removal by id, a newer icon may carry the same id. Each row
// runs its steps and tells whether an icon with the id is left.
TEST(TrayCommands, ClosingAnEntryRemovesOnlyTheIconItWasMadeFor) {
    Reports reports;
    // Closing the submenu's entry drops the page's hold, but the icons here have no such second
    // holder: `reused` ends with the newer icon alive though the old entry was closed last, while
    // `reusedThenClosed` closes both entries and leaves none.
    auto setup = command_page(std::string(kChannels) + R"(
      (async () => {
        const t = (cmd, args) => value('tray|' + cmd, args)
        const close = (rid) => value('resources|close', { rid })
        const make = async (id) => (await t('new', { handler: channel().id, options: { id } }))[0]
        const rows = {
          own: async () => { await close(await make('own')) },
          reused: async () => {
            const old = await make('reused')
            await t('remove_by_id', { id: 'reused' })
            await make('reused')
            await close(old)
          },
          reusedThenClosed: async () => {
            const old = await make('both')
            await t('remove_by_id', { id: 'both' })
            const newer = await make('both')
            await close(old)
            await close(newer)
          },
          closedThenMadeAgain: async () => {
            await close(await make('again'))
            await make('again')
          },
        }
        const ids = { own: 'own', reused: 'reused', reusedThenClosed: 'both', closedThenMadeAgain: 'again' }
        const left = {}
        for (const [name, steps] of Object.entries(rows)) {
          await steps()
          left[name] = (await t('get_by_id', { id: ids[name] })) !== null
        }
        report(left)
      })().catch(fail)
    )",
                              reports, {});
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto out = reports.next();
        ASSERT_TRUE(out);
        // The value is true where an icon with the id still exists. The last row shows that
        // closing an entry frees its id for a new icon.
        EXPECT_EQ(*out, Json::parse(R"({"own":false,"reused":true,"reusedThenClosed":false,
                                        "closedThenMadeAgain":true})"));
    });
}

}  // namespace
}  // namespace lv::test
