// The shell on GTK's Wayland backend, under a headless weston: start-up,
// loading, the tray, deep links and the tray menu with the real program; the
// close rule and the operations Wayland does not allow inside this process.
// The compositor has no input devices, so what a user would do with the
// pointer is done through the tray host and the shell's own window calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/main_window.h"
#include "tests/e2e/commands_support.h"
#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/main_thread.h"
#include "tests/support/tray_host.h"
#include "tests/support/wayland_display.h"

namespace lv::test {
namespace {

std::string bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

int menu_id(TrayHostClient& host, const std::string& label) {
    auto layout = host.menu_layout();
    if (!layout)
        return -1;
    for (const auto& entry : layout->children) {
        if (entry.label == label)
            return entry.id;
    }
    return -1;
}

// Start, load, the tray item and its menu, a deep link from a later launch,
// Activate, and Quit, all with the program on the Wayland backend.
TEST(Wayland, TheProgramStartsLoadsRoutesDeepLinksAndQuitsFromTheTray) {
    WaylandDisplay wayland;
    TestTrayWatcher watcher(bus_address());
    HttpServer origin;
    auto app = start_app({.origin = origin.origin(), .env = wayland.env()});
    struct RemoveSocket {
        std::string path;
        ~RemoveSocket() { std::filesystem::remove(path); }
    } remove_socket{app.socket_path()};

    ASSERT_TRUE(app->wait_for_stderr("display server: wayland")) << app->stderr_text();
    ASSERT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin() + "/"))
        << app->stderr_text();

    auto service = watcher.wait_for_item();
    ASSERT_TRUE(service) << app->stderr_text();
    TrayHostClient host(bus_address(), *service);
    auto layout = host.menu_layout();
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->children.size(), 2u);
    EXPECT_EQ(layout->children[0].label, "Show Lumevarde");
    EXPECT_EQ(layout->children[1].label, "Quit");

    auto env = wayland.env();
    auto second = start_app({.origin = origin.origin(),
                             .identifier = app.identifier,
                             .args = {"lumevarde://projects/42"},
                             .env = env});
    EXPECT_EQ(second->wait(), 0) << second->stderr_text();
    EXPECT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin() + "/projects/42"))
        << app->stderr_text();

    ASSERT_TRUE(host.call("Activate", 10, 10)) << host.last_error();
    EXPECT_TRUE(app->wait_for_stderr("tray `1`: Click Left Up")) << app->stderr_text();

    ASSERT_TRUE(host.click_menu_item(menu_id(host, "Quit"))) << host.last_error();
    const auto status = app->wait(30s);
    ASSERT_TRUE(status) << app->stderr_text();
    EXPECT_EQ(*status, 0);
}

// The close rule hides the window and showing brings it back; placing the
// window and the pointer, which Wayland leaves to the compositor, answer as
// unsupported, and the pointer's position as unknown.
TEST(Wayland, CloseRuleAndTheOperationsWaylandDoesNotAllow) {
    WaylandDisplay wayland;
    wayland.use_for_this_process();
    Reports reports;
    auto setup = command_page(R"(
      (async () => {
        const w = (cmd, args) => call('window|' + cmd, args)
        await pause({ visible: await w('is_visible') })
        report({
          position: await w('set_position', { value: { Logical: { x: 10, y: 10 } } }),
          cursor: await w('cursor_position'),
          setCursor: await w('set_cursor_position', { value: { Logical: { x: 1, y: 1 } } }),
          grab: await w('set_cursor_grab', { value: true }),
          size: await w('set_size', { value: { Logical: { width: 700, height: 500 } } }),
          title: await w('set_title', { value: 'Lumevarde on Wayland' }),
        })
      })().catch(fail)
    )",
                              reports, {"window"});
    setup.customize = [](runtime::ShellBuilder& builder) {
        builder.on_window_event(app::close_rule);
    };
    // A tray host shows the icon: closing then hides the window.
    setup.tray_host = true;
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        EXPECT_EQ(reports.next(), Json::parse(R"({"visible":{"ok":true}})"));
        auto* window = [&] {
            platform::Window* w = nullptr;
            (void)test::run_on_main([&] { w = shell.windows().find("main"); });
            return w;
        }();
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::run_on_main([&] { (void)window->close(); }));
        EXPECT_TRUE(eventually_on_main([&] { return !window->is_visible(); }));
        EXPECT_TRUE(eventually_on_main([&] { return shell.windows().find("main") != nullptr; }))
            << "the close rule let the window go";
        app::show_main(shell);
        EXPECT_TRUE(eventually_on_main([&] { return window->is_visible(); }));

        ASSERT_TRUE(test::run_on_main([&] {
            (void)shell.windows().find("main")->webview().evaluate_script("window.next()");
        }));
        auto out = reports.next();
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, Json::parse(R"({
          "position": {"err": "unsupported platform"},
          "cursor": {"err": "failed to get cursor position"},
          "setCursor": {"err": "unsupported platform"},
          "grab": {"err": "unsupported platform"},
          "size": {"ok": null},
          "title": {"ok": null}})"));
    });
}

}  // namespace
}  // namespace lv::test
