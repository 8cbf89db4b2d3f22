// The tray icon of the real application, seen from a tray host on the test's
// own session bus (tests/e2e/main.cpp starts one per test).
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/icon.h"
#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/tray_host.h"
#include "tests/support/x11.h"
#include "tests/support/xembed_tray.h"

namespace lv::test {
namespace {

// Returns an empty string when the variable is unset, because constructing a std::string from the
// null pointer getenv gives then is undefined behaviour.
std::string bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

// The running application with its window up and its tray item registered
// with `watcher`.
struct TrayApp {
    // Declared before `app` because members are built in this order and the initialiser of `app`
    // asks `origin` for its address. Destruction runs the other way round, so the server is still
    // there while the application is being ended.
    HttpServer origin;
    AppProcess app;
    x11::WindowId window = 0;
    // Null until the watcher has named the item's bus service; the constructor fills it before any
    // test body can use it.
    std::unique_ptr<TrayHostClient> host;

    // The watcher has to exist before this runs, since the constructor blocks until the item has
    // registered with it. Failures are thrown because the ASSERT macros return from the function,
    // which a constructor does not allow; gtest turns the exception into a failure of the test.
    explicit TrayApp(TestTrayWatcher& watcher) : app(start_app({.origin = origin.origin()})) {
        auto w = x11::wait_for_window(app->pid(), "Lumevarde");
        if (!w)
            throw std::runtime_error("no window: " + app->stderr_text());
        window = *w;
        auto service = watcher.wait_for_item();
        if (!service)
            throw std::runtime_error("no tray item: " + app->stderr_text());
        host = std::make_unique<TrayHostClient>(bus_address(), *service);
        // Until the watcher has said that it has a host, a close minimises.
        if (!app->wait_for_stderr("tray `1`: shown by a tray host\n"))
            throw std::runtime_error("the tray host does not show the icon: " + app->stderr_text());
    }

    // Looks the id up in a freshly fetched layout at each call, so no test depends on particular
    // id values. It searches the top level of the menu and gives -1 when the layout cannot be read
    // or no label matches exactly.
    int menu_id(const std::string& label) {
        auto layout = host->menu_layout();
        if (!layout)
            return -1;
        for (const auto& entry : layout->children) {
            if (entry.label == label)
                return entry.id;
        }
        return -1;
    }

    // The first wait matters: a window that is not up yet would satisfy the second wait at once,
    // without the close having done anything. A failed ASSERT leaves this helper but not the test
    // that called it.
    void hide_window() {
        ASSERT_TRUE(x11::eventually([&] { return x11::is_viewable(window); }));
        x11::request_close(window);
        ASSERT_TRUE(x11::eventually([&] { return !x11::is_viewable(window); }));
    }

    // The three conditions are read in the same poll, so a window that is viewable at one moment
    // and active at another does not pass.
    bool in_front() {
        return x11::eventually([&] {
            return x11::is_viewable(window) && !x11::is_minimized(window) &&
                   x11::active_window() == window;
        });
    }
};

// Where the diagnostic line `line` first appears in the output (after the
// line's level and time), or npos.
size_t position_of(AppProcess& app, const std::string& line) {
    // The bracket in front and the newline behind make the match cover the whole message, so a
    // longer line that merely contains `line` is not found. Later repeats of the line are ignored,
    // which callers comparing positions have to keep in mind.
    return app->stderr_text().find("] " + line + "\n");
}

TEST(Tray, TheItemRegistersWithTheIconTooltipAndTwoItemMenu) {
    TestTrayWatcher watcher(bus_address());
    TrayApp t(watcher);

    EXPECT_EQ(t.host->owner_pid(), static_cast<uint32_t>(t.app->pid()));
    EXPECT_EQ(t.host->string_property("Category"), "ApplicationStatus");
    EXPECT_EQ(t.host->string_property("Status"), "Active");
    EXPECT_EQ(t.host->string_property("IconName"), "");
    EXPECT_EQ(t.host->string_property("Title"), "");
    EXPECT_EQ(t.host->bool_property("ItemIsMenu"), false);

    // ARGB32 in network byte order, made from the built-in RGBA icon.
    const auto icon = config::default_window_icon();
    std::vector<uint8_t> expected;
    // Moves alpha from the end of each pixel to its front: the bytes 10, 20, 30, 255 (red, green,
    // blue, alpha) become 255, 10, 20, 30. The step of four relies on the icon holding whole
    // pixels.
    for (size_t i = 0; i < icon.rgba.size(); i += 4) {
        expected.insert(expected.end(),
                        {icon.rgba[i + 3], icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2]});
    }
    const auto pixmaps = t.host->icon_pixmaps();
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(pixmaps->size(), 1u);
    EXPECT_EQ((*pixmaps)[0].width, 32);
    EXPECT_EQ((*pixmaps)[0].height, 32);
    // The vectors are compared with their lengths, so besides the colours this requires exactly
    // one ARGB pixel for each RGBA pixel of the built-in icon.
    EXPECT_EQ((*pixmaps)[0].argb, expected);

    const auto tooltip = t.host->tooltip();
    ASSERT_TRUE(tooltip);
    EXPECT_EQ(tooltip->title, "Lumevarde");
    EXPECT_EQ(tooltip->description, "");

    const auto layout = t.host->menu_layout();
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->children.size(), 2u);
    std::vector<std::string> labels;
    for (const auto& entry : layout->children) {
        labels.push_back(entry.label);
        EXPECT_EQ(entry.type, "standard");
        EXPECT_TRUE(entry.enabled);
        EXPECT_TRUE(entry.children.empty());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Show Lumevarde", "Quit"}));
    // A click is sent by id alone, so equal ids would make the two entries indistinguishable to
    // the application.
    EXPECT_NE(layout->children[0].id, layout->children[1].id);
}

TEST(Tray, ShowLumevardeAndQuitMapBackToTheirIds) {
    TestTrayWatcher watcher(bus_address());
    TrayApp t(watcher);
    t.hide_window();

    ASSERT_TRUE(t.host->click_menu_item(t.menu_id("Show Lumevarde")));
    EXPECT_TRUE(t.app->wait_for_stderr("menu event `show`\n"));
    EXPECT_TRUE(t.in_front()) << t.app->stderr_text();

    // Hidden once more, so that Quit is also exercised from the state in which the tray is the way
    // back to the application.
    t.hide_window();
    ASSERT_TRUE(t.host->click_menu_item(t.menu_id("Quit"))) << t.host->last_error();
    const auto status = t.app->wait(30s);
    ASSERT_TRUE(status) << t.app->stderr_text();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(position_of(t.app, "menu event `quit`"), std::string::npos);
}

TEST(Tray, ActivateBringsAHiddenOrMinimisedWindowToTheFront) {
    TestTrayWatcher watcher(bus_address());
    TrayApp t(watcher);

    t.hide_window();
    ASSERT_TRUE(t.host->call("Activate", 10, 10));
    EXPECT_TRUE(t.in_front()) << t.app->stderr_text();
    // A left click as the host reports it: press, then release.
    const auto down = position_of(t.app, "tray `1`: Click Left Down");
    const auto up = position_of(t.app, "tray `1`: Click Left Up");
    ASSERT_NE(down, std::string::npos);
    ASSERT_NE(up, std::string::npos);
    // Byte offsets in the output stand for time here. Both were checked against npos first: npos
    // is the largest size_t, so a missing release line would otherwise compare as later than the
    // press.
    EXPECT_LT(down, up);

    // The window is in front after the first half, so the wait for the minimised state is needed;
    // without it in_front() could succeed before the second Activate had any effect.
    x11::minimize(t.window);
    ASSERT_TRUE(x11::eventually([&] { return x11::is_minimized(t.window); }));
    ASSERT_TRUE(t.host->call("Activate", 10, 10));
    EXPECT_TRUE(t.in_front()) << t.app->stderr_text();
}

TEST(Tray, ContextMenuAndSecondaryActivateDoNotShowTheWindow) {
    TestTrayWatcher watcher(bus_address());
    TrayApp t(watcher);
    t.hide_window();

    ASSERT_TRUE(t.host->call("ContextMenu", 10, 10));
    ASSERT_TRUE(t.host->call("SecondaryActivate", 10, 10));
    // ContextMenu arrives as a right click and SecondaryActivate as a middle click. Waiting for
    // the end of the middle click makes sure both were handled before the left click is sent.
    ASSERT_TRUE(t.app->wait_for_stderr("tray `1`: Click Middle Up\n"));
    // The events are handled in order, so the window shows only for the left
    // click that follows.
    ASSERT_TRUE(t.host->call("Activate", 10, 10));
    ASSERT_TRUE(t.in_front()) << t.app->stderr_text();
    const auto right_down = position_of(t.app, "tray `1`: Click Right Down");
    const auto right_up = position_of(t.app, "tray `1`: Click Right Up");
    const auto left_up = position_of(t.app, "tray `1`: Click Left Up");
    const auto shown = position_of(t.app, "window `main`: show");
    ASSERT_NE(right_down, std::string::npos);
    ASSERT_NE(right_up, std::string::npos);
    EXPECT_LT(right_down, right_up);
    // `shown` is the first show line in the output. Had the right or the middle click shown the
    // window, that line would stand before the end of the left click and the comparison would
    // fail.
    EXPECT_LT(left_up, shown);
}

TEST(Tray, QuitEndsTheProcessWithStatus0WhileTheWindowIsHidden) {
    TestTrayWatcher watcher(bus_address());
    TrayApp t(watcher);
    t.hide_window();
    ASSERT_TRUE(t.host->click_menu_item(t.menu_id("Quit")));
    const auto status = t.app->wait(30s);
    ASSERT_TRUE(status) << t.app->stderr_text();
    EXPECT_EQ(*status, 0);
}

TEST(Tray, TheItemRegistersAgainWhenTheWatcherRestarts) {
    // Held by pointer so that the watcher can be taken off the bus and replaced in the middle of
    // the test while the application keeps running.
    auto watcher = std::make_unique<TestTrayWatcher>(bus_address());
    TrayApp t(*watcher);
    // The list cannot be empty here, because the constructor of TrayApp returns after the watcher
    // has received an item.
    const auto first = watcher->items().front();

    watcher.reset();
    // While no watcher runs, the XEmbed status icon stands in.
    ASSERT_TRUE(t.app->wait_for_stderr("tray `1`: offered as an XEmbed status icon\n"));
    watcher = std::make_unique<TestTrayWatcher>(bus_address());
    const auto again = watcher->wait_for_item();
    ASSERT_TRUE(again) << t.app->stderr_text();
    // The application keeps its service name across the restart of the watcher, so the new
    // registration must carry the same name. The new client below then shows that this name still
    // answers.
    EXPECT_EQ(*again, first);
    TrayHostClient host(bus_address(), *again);
    EXPECT_EQ(host.tooltip()->title, "Lumevarde");
}

TEST(Tray, WithoutAWatcherTheXEmbedIconStandsInUntilOneAppears) {
    // TrayApp cannot be used here: its constructor needs a watcher, and this test starts the
    // application while there is none.
    HttpServer origin;
    auto app = start_app({.origin = origin.origin()});
    ASSERT_TRUE(app->wait_for_stderr("tray `1`: offered as an XEmbed status icon\n"))
        << app->stderr_text();
    TestTrayWatcher watcher(bus_address());
    const auto service = watcher.wait_for_item();
    ASSERT_TRUE(service) << app->stderr_text();
    EXPECT_TRUE(app->wait_for_stderr("tray `1`: registered as " + *service + "\n"));
}

TEST(Tray, TheXEmbedIconOpensTheMenuOnARightClickAndShowsTheWindowOnALeftClick) {
    // The tray is created before the application starts, so it is already there when the icon
    // looks for a place to be embedded.
    TestXEmbedTray tray;
    HttpServer origin;
    auto app = start_app({.origin = origin.origin()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    const auto icon = tray.wait_for_icon();
    ASSERT_TRUE(icon) << app->stderr_text();
    auto hide = [&] {
        ASSERT_TRUE(x11::eventually([&] { return x11::is_viewable(*window); }));
        x11::request_close(*window);
        ASSERT_TRUE(x11::eventually([&] { return !x11::is_viewable(*window); }));
    };
    auto in_front = [&] {
        return x11::eventually(
            [&] { return x11::is_viewable(*window) && x11::active_window() == *window; });
    };

    // The right button opens the menu (both halves of the click still
    // arrive); its first item is "Show Lumevarde".
    hide();
    // Button 3 is the right button in X11 and button 1 the left. The coordinates come from the
    // icon that the tray embedded.
    x11::click(icon->x, icon->y, 3);
    ASSERT_TRUE(app->wait_for_stderr("tray `1`: Click Right Up\n")) << app->stderr_text();
    // Down moves the selection to the first entry of the open menu and Return activates it. The
    // keys are sent after the click was logged, so they do not precede the click that opens the
    // menu.
    x11::key("Down");
    x11::key("Return");
    ASSERT_TRUE(app->wait_for_stderr("menu event `show`\n")) << app->stderr_text();
    EXPECT_TRUE(in_front());
    const auto text = app->stderr_text();
    EXPECT_LT(text.find("tray `1`: Click Right Down\n"), text.find("tray `1`: Click Right Up\n"));
    EXPECT_LT(text.find("tray `1`: Click Right Up\n"), text.find("window `main`: show\n"));

    hide();
    // The window is hidden again first, so it can come to the front only through this click and
    // not as a result of the menu entry above.
    x11::click(icon->x, icon->y, 1);
    EXPECT_TRUE(in_front()) << app->stderr_text();
    EXPECT_TRUE(app->wait_for_stderr("tray `1`: Click Left Up\n"));
}

}  // namespace
}  // namespace lv::test
