// The main window comes back where the user left it, at the same size, after
// it was closed to the tray or minimised.
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "config/config.h"
#include "tests/support/http_server.h"
#include "tests/support/in_process.h"
#include "tests/support/main_thread.h"

namespace lv::test {
namespace {

TEST(WindowPlace, TheMainWindowComesBackAtItsPlaceAndSizeAfterCloseAndMinimise) {
    HttpServer origin;
    // The configured window is centred: coming back, it must not be centred
    // again.
    ShellSetup setup{.config = config::make_config(origin.origin()), .tray_host = true};
    ASSERT_TRUE(setup.config.app.windows.front().center);
    struct Seen {
        platform::PhysicalPosition position;
        platform::PhysicalSize size;
        bool operator==(const Seen&) const = default;
    };
    Seen left{}, after_close{}, after_minimise{};
    const int code = run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        auto seen = [&] {
            return *run_on_main([&] {
                auto* w = shell.windows().find("main");
                return Seen{w->outer_position(), w->inner_size()};
            });
        };
        auto in_front = [&] {
            return eventually_on_main([&] {
                auto* w = shell.windows().find("main");
                return w->is_visible() && !w->is_minimized() && w->is_focused();
            });
        };
        ASSERT_TRUE(in_front());
        const auto centred = seen();
        // The user moves and resizes the window.
        ASSERT_TRUE(run_on_main([&] {
            auto* w = shell.windows().find("main");
            (void)w->set_size({1100, 700});
            (void)w->set_position({130, 90});
        }));
        ASSERT_TRUE(eventually_on_main([&] {
            auto* w = shell.windows().find("main");
            return w->inner_size() == platform::PhysicalSize{1100, 700} &&
                   w->outer_position() != centred.position;
        }));
        left = seen();

        ASSERT_TRUE(run_on_main([&] { (void)shell.windows().find("main")->close(); }));
        ASSERT_TRUE(
            eventually_on_main([&] { return !shell.windows().find("main")->is_visible(); }));
        app::show_main(shell);
        ASSERT_TRUE(in_front());
        // Settled once the window manager has placed it.
        (void)eventually_on_main([&] {
            auto* w = shell.windows().find("main");
            return Seen{w->outer_position(), w->inner_size()} == left;
        });
        after_close = seen();

        ASSERT_TRUE(run_on_main([&] { (void)shell.windows().find("main")->minimize(); }));
        ASSERT_TRUE(
            eventually_on_main([&] { return shell.windows().find("main")->is_minimized(); }));
        app::show_main(shell);
        ASSERT_TRUE(in_front());
        (void)eventually_on_main([&] {
            auto* w = shell.windows().find("main");
            return Seen{w->outer_position(), w->inner_size()} == left;
        });
        after_minimise = seen();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(after_close.position, left.position);
    EXPECT_EQ(after_close.size, left.size);
    EXPECT_EQ(after_minimise.position, left.position);
    EXPECT_EQ(after_minimise.size, left.size);
}

}  // namespace
}  // namespace lv::test
