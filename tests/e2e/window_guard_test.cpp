#include <gtest/gtest.h>

#include "config/config.h"
#include "platform/event_loop.h"
#include "tests/support/in_process.h"
#include "tests/support/main_thread.h"

namespace lv::test {
namespace {

// Every operation on a window or its webview runs on the main thread and on a
// window that is still there; otherwise it fails and touches nothing.
TEST(WindowGuard, OperationsOffTheMainThreadOrOnAGoneWindowFailAndChangeNothing) {
    run_shell(config::make_config("http://127.0.0.1:9"), [&](bridge::Runtime& shell) {
        std::shared_ptr<platform::Window> window;
        ASSERT_TRUE(
            test::run_on_main([&] { window = shell.windows().find("main")->shared_from_this(); }));
        ASSERT_TRUE(window);

        // From this (the driver's) thread.
        const std::vector<std::pair<const char*, Result<void>>> off_main = {
            {"set_title", window->set_title("changed")},
            {"hide", window->hide()},
            {"evaluate_script", window->webview().evaluate_script("document.title = 'x'")},
            {"set_zoom", window->webview().set_zoom(2)},
        };
        for (const auto& [name, result] : off_main) {
            ASSERT_FALSE(result) << name;
            EXPECT_EQ(result.error().message, "not on the main thread") << name;
        }
        EXPECT_EQ(window->title(), "");
        EXPECT_FALSE(window->is_visible());
        auto seen = test::run_on_main([&] {
            return std::pair{window->title(), window->is_visible()};
        });
        ASSERT_TRUE(seen);
        EXPECT_EQ(*seen, (std::pair<std::string, bool>{"Lumevarde", true}));

        // A window that is gone, on the main thread.
        auto gone = test::run_on_main([&] {
            (void)window->destroy();
            return std::vector<Result<void>>{window->set_title("changed"), window->show(),
                                             window->webview().navigate("about:blank"),
                                             window->webview().print()};
        });
        ASSERT_TRUE(gone);
        for (const auto& result : *gone) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, "window not found");
        }
        auto after = test::run_on_main([&] {
            return std::pair{window->webview().url(), shell.windows().find("main") == nullptr};
        });
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, (std::pair<std::string, bool>{"", true}));
    });
}

}  // namespace
}  // namespace lv::test
