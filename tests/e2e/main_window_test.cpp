/*
 * Drives the application shell in this process against a local HTTP server and checks how its
 * windows are shown, hidden and closed. Each test passes run_shell a callback that works beside
 * the main thread, so windows are touched through run_on_main, and states that settle later are
 * polled with eventually_on_main. Results needed after the shell ends are kept in locals declared
 * before run_shell and checked once it has returned its exit code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "app/main_window.h"
#include "config/config.h"
#include "tests/support/http_server.h"
#include "tests/support/in_process.h"
#include "tests/support/main_thread.h"

namespace lv::test {
namespace {

using platform::EventLoop;

TEST(MainWindow, ShowMainFromAnotherThreadWhileTheMainThreadIsBusyRunsLaterInOrder) {
    HttpServer origin;
    LogLines log;
    std::vector<std::string> seen_while_busy;
    bool restored = false;
    const int code = run_shell(config::make_config(origin.origin()), [&](bridge::Runtime& shell) {
        ASSERT_TRUE(log.wait_for("window `main` loaded " + origin.origin() + "/"));
        ASSERT_TRUE(run_on_main([&] {
            auto* w = shell.windows().find("main");
            (void)w->minimize();
        }));
        // Minimizing may take effect after the call returns, so wait for it before hiding; the
        // window then starts out both minimized and hidden.
        ASSERT_TRUE(
            eventually_on_main([&] { return shell.windows().find("main")->is_minimized(); }));
        ASSERT_TRUE(run_on_main([&] { (void)shell.windows().find("main")->hide(); }));

        // The first latch proves the main thread is inside the posted task, the second holds it
        // there. If show_main waited for the main thread, the test would hang, since release is
        // counted down only after it returns.
        std::latch blocked(1), release(1);
        EventLoop::post([&] {
            blocked.count_down();
            release.wait();
        });
        blocked.wait();
        app::show_main(shell);  // must not wait for the busy main thread
        seen_while_busy = log.starting_with("window `main`: ");
        release.count_down();

        restored = eventually_on_main([&] {
            auto* w = shell.windows().find("main");
            return w->is_visible() && !w->is_minimized() && w->is_focused();
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(seen_while_busy.empty());
    EXPECT_TRUE(restored);
    // The exact match also shows that the direct minimize and hide calls above add no lines with
    // this prefix.
    EXPECT_EQ(log.starting_with("window `main`: "),
              (std::vector<std::string>{"window `main`: unminimize", "window `main`: show",
                                        "window `main`: set focus"}));
}

TEST(MainWindow, ShowMainWithoutAMainWindowDoesNothing) {
    HttpServer origin;
    LogLines log;
    auto config = config::make_config(origin.origin());
    config.app.windows.front().label = "other";
    bool other_untouched = false;
    const int code = run_shell(std::move(config), [&](bridge::Runtime& shell) {
        // Hidden first, so that showing the wrong window would be noticed.
        ASSERT_TRUE(run_on_main([&] { (void)shell.windows().find("other")->hide(); }));
        ASSERT_TRUE(run_on_main([&] { app::show_main(shell); }));
        other_untouched =
            *run_on_main([&] { return !shell.windows().find("other")->is_visible(); });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(other_untouched);
    // A missing window does not stop the sequence: all three steps are still tried and logged.
    EXPECT_EQ(log.starting_with("window `main`: "),
              (std::vector<std::string>{"window `main`: unminimize (no such window)",
                                        "window `main`: show (no such window)",
                                        "window `main`: set focus (no such window)"}));
}

TEST(MainWindow, ACloseRequestHidesEveryWindowAndKeepsItAlive) {
    HttpServer origin;
    auto config = config::make_config(origin.origin());
    auto second = config.app.windows.front();
    second.label = "second";
    second.center = false;
    config.app.windows.push_back(second);
    bool hidden = false, alive = false;
    ShellSetup setup{.config = std::move(config), .tray_host = true};
    const int code = run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // Each window must be visible before it is closed, or the hidden check below could pass
        // without the close having done anything.
        for (const char* label : {"main", "second"}) {
            ASSERT_TRUE(
                eventually_on_main([&] { return shell.windows().find(label)->is_visible(); }));
            ASSERT_TRUE(run_on_main([&] { (void)shell.windows().find(label)->close(); }));
        }
        hidden = eventually_on_main([&] {
            return !shell.windows().find("main")->is_visible() &&
                   !shell.windows().find("second")->is_visible();
        });
        // Two labels still listed means the windows were hidden, not destroyed.
        alive = *run_on_main([&] { return shell.windows().labels().size() == 2; });
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(alive);
}

}  // namespace
}  // namespace lv::test
