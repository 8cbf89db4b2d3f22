// Activation tokens: the launcher's (carried by a later launch in its
// hand-off) and the tray host's are what the main window presents itself
// with, so that a window manager that prevents focus stealing lets it come
// forward. The shell says when it presents a window with a token.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/tray_host.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

std::string bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

constexpr const char* kPresentedWithToken = "] window presented with the activation token\n";

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct RunningApp {
    HttpServer origin;
    AppProcess app;
    x11::WindowId window = 0;

    RunningApp() : app(start_app({.origin = origin.origin()})) {}
    ~RunningApp() { std::filesystem::remove(app.socket_path()); }

    void wait_until_up() {
        ASSERT_TRUE(app->wait_for_stderr("single_instance listening on " + app.socket_path()))
            << app->stderr_text();
        ASSERT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin() + "/"));
        auto w = x11::wait_for_window(app->pid(), "Lumevarde");
        ASSERT_TRUE(w);
        window = *w;
    }

    void hide_window() {
        ASSERT_TRUE(x11::eventually([&] { return x11::is_viewable(window); }));
        x11::request_close(window);
        ASSERT_TRUE(x11::eventually([&] { return !x11::is_viewable(window); }));
    }

    std::string describe() {
        return std::string("viewable ") + (x11::is_viewable(window) ? "yes" : "no") +
               ", minimized " + (x11::is_minimized(window) ? "yes" : "no") + ", active " +
               (x11::active_window() == window ? "yes" : "no") + ", _NET_STARTUP_ID `" +
               x11::text_property(window, "_NET_STARTUP_ID") + "`";
    }

    // In front, after presenting itself with a token `count` times so far.
    bool in_front_with_token(size_t count) {
        return x11::eventually([&] {
            return x11::is_viewable(window) && !x11::is_minimized(window) &&
                   x11::active_window() == window &&
                   occurrences(app->stderr_text(), kPresentedWithToken) == count;
        });
    }
};

// Each row: the variable the launcher sets, and its token. Every later launch
// brings the hidden window back with its own token.
TEST(Activation, ALaterLaunchHandsItsTokenToTheWindowItBringsBack) {
    RunningApp t;
    ASSERT_NO_FATAL_FAILURE(t.wait_until_up());
    const std::pair<const char*, const char*> rows[] = {
        {"DESKTOP_STARTUP_ID", "lv-launch-1_TIME0"},
        {"XDG_ACTIVATION_TOKEN", "lv-launch-2"},
        {"DESKTOP_STARTUP_ID", "lv-launch-3"},
    };
    size_t presented = 0;
    for (const auto& [variable, token] : rows) {
        ASSERT_NO_FATAL_FAILURE(t.hide_window());
        auto second = start_app({.origin = t.origin.origin(),
                                 .identifier = t.app.identifier,
                                 .env = {{variable, token}}});
        EXPECT_EQ(second->wait(), 0) << second->stderr_text();
        EXPECT_TRUE(t.in_front_with_token(++presented))
            << variable << "=" << token << ": " << t.describe();
    }
}

// The tray host sends its token just before Activate.
TEST(Activation, TheTrayHostsTokenPresentsTheWindowOnActivate) {
    TestTrayWatcher watcher(bus_address());
    RunningApp t;
    ASSERT_NO_FATAL_FAILURE(t.wait_until_up());
    auto service = watcher.wait_for_item();
    ASSERT_TRUE(service) << t.app->stderr_text();
    TrayHostClient host(bus_address(), *service);

    ASSERT_NO_FATAL_FAILURE(t.hide_window());
    ASSERT_TRUE(host.provide_activation_token("lv-tray-click-7")) << host.last_error();
    ASSERT_TRUE(host.call("Activate", 10, 10)) << host.last_error();
    EXPECT_TRUE(t.in_front_with_token(1)) << t.describe();

    // A later Activate without a token does not reuse the old one.
    const std::string focus = "] window `main`: set focus\n";
    const size_t focused = occurrences(t.app->stderr_text(), focus);
    ASSERT_NO_FATAL_FAILURE(t.hide_window());
    ASSERT_TRUE(host.call("Activate", 10, 10));
    ASSERT_TRUE(
        x11::eventually([&] { return occurrences(t.app->stderr_text(), focus) == focused + 1; }));
    EXPECT_TRUE(t.in_front_with_token(1)) << t.describe();
}

}  // namespace
}  // namespace lv::test
