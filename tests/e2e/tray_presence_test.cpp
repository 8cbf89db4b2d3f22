// Whether closing hides or minimises follows what shows the tray icon: on a
// desktop without a tray host (stock GNOME) a hidden window could not be
// brought back, so it is minimised and stays in the task bar.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/tray_host.h"
#include "tests/support/x11.h"
#include "tests/support/xembed_tray.h"

namespace lv::test {
namespace {

std::string bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The application with its window up and active, and nothing (yet) that
// shows its tray icon.
struct UntrayedApp {
    HttpServer origin;
    AppProcess app;
    x11::WindowId window = 0;

    UntrayedApp() : app(start_app({.origin = origin.origin()})) {
        auto w = x11::wait_for_window(app->pid(), "Lumevarde");
        if (!w)
            throw std::runtime_error("no window: " + app->stderr_text());
        window = *w;
        bring_back();
    }

    void bring_back() {
        x11::activate(window);
        ASSERT_TRUE(x11::eventually([&] {
            return x11::is_viewable(window) && !x11::is_minimized(window) &&
                   x11::active_window() == window;
        })) << app->stderr_text();
    }

    // Closes the window with `how` and expects it minimised (still in the
    // task bar), the process running.
    void expect_minimised_by(const std::function<void()>& how, const std::string& line) {
        const auto before = count(app->stderr_text(), line);
        how();
        EXPECT_TRUE(x11::eventually([&] { return x11::is_minimized(window); }))
            << app->stderr_text();
        EXPECT_TRUE(x11::eventually([&] { return count(app->stderr_text(), line) > before; }));
        EXPECT_TRUE(app->running());
    }

    // Closes the window and expects it hidden, not minimised.
    void expect_hidden_by_close() {
        x11::request_close(window);
        EXPECT_TRUE(x11::eventually([&] { return !x11::is_viewable(window); }));
        EXPECT_TRUE(app->wait_for_stderr("window `main`: hide\n")) << app->stderr_text();
        EXPECT_FALSE(x11::is_minimized(window));
        EXPECT_TRUE(app->running());
    }
};

TEST(TrayPresence, WithoutATrayHostCloseAndHideMinimiseUntilAStatusNotifierHostAppears) {
    UntrayedApp t;
    // Offered, but nothing embeds it: the log does not claim it is shown.
    ASSERT_TRUE(t.app->wait_for_stderr("tray `1`: offered as an XEmbed status icon\n"));
    EXPECT_EQ(count(t.app->stderr_text(), "tray `1`: shown"), 0u);

    t.expect_minimised_by([&] { x11::request_close(t.window); }, "window `main`: minimize\n");
    EXPECT_EQ(count(t.app->stderr_text(), "window `main`: hide"), 0u);
    t.bring_back();
    t.expect_minimised_by([] { x11::key("ctrl+h"); }, "window `main`: minimize\n");
    t.bring_back();

    TestTrayWatcher watcher(bus_address());
    ASSERT_TRUE(t.app->wait_for_stderr("tray `1`: shown by a tray host\n")) << t.app->stderr_text();
    t.expect_hidden_by_close();
}

TEST(TrayPresence, AnXEmbedTrayThatEmbedsTheIconCountsAsATrayHost) {
    UntrayedApp t;
    ASSERT_TRUE(t.app->wait_for_stderr("tray `1`: offered as an XEmbed status icon\n"));
    t.expect_minimised_by([&] { x11::request_close(t.window); }, "window `main`: minimize\n");
    t.bring_back();

    TestXEmbedTray tray;
    ASSERT_TRUE(tray.wait_for_icon()) << t.app->stderr_text();
    ASSERT_TRUE(t.app->wait_for_stderr("tray `1`: shown as an XEmbed status icon\n"));
    ASSERT_TRUE(t.app->wait_for_stderr("tray `1`: shown by a tray host\n"));
    t.expect_hidden_by_close();
}

TEST(TrayPresence, AWatcherWithoutAHostDoesNotCountAndAHostGoingBringsHiddenWindowsBackMinimised) {
    // A watcher that has no host first, and then one that loses it: each
    // time the close rule minimises.
    TestTrayWatcher watcher(bus_address(), /*host=*/false);
    UntrayedApp t;
    const auto service = watcher.wait_for_item();
    ASSERT_TRUE(service) << t.app->stderr_text();
    ASSERT_TRUE(t.app->wait_for_stderr("tray `1`: the tray watcher has no host to show the item\n"))
        << t.app->stderr_text();
    t.expect_minimised_by([&] { x11::request_close(t.window); }, "window `main`: minimize\n");
    t.bring_back();

    watcher.set_host(true);
    ASSERT_TRUE(t.app->wait_for_stderr("tray `1`: shown by a tray host\n")) << t.app->stderr_text();
    t.expect_hidden_by_close();

    // The host goes while the window is hidden: the window comes back
    // minimised rather than being lost.
    watcher.set_host(false);
    ASSERT_TRUE(t.app->wait_for_stderr("tray `1`: shown by no tray host\n"))
        << t.app->stderr_text();
    EXPECT_TRUE(t.app->wait_for_stderr("window `main`: no tray host left, shown minimised\n"));
    EXPECT_TRUE(x11::eventually([&] { return x11::is_minimized(t.window); }))
        << t.app->stderr_text();
    t.bring_back();
    const auto minimised_before = count(t.app->stderr_text(), "window `main`: minimize\n");
    t.expect_minimised_by([&] { x11::request_close(t.window); }, "window `main`: minimize\n");
    EXPECT_GT(count(t.app->stderr_text(), "window `main`: minimize\n"), minimised_before);
}

}  // namespace
}  // namespace lv::test
