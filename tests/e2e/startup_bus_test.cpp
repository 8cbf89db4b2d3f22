// Start-up with a session bus that is slow to answer: the window does not
// wait for it.
#include <gtest/gtest.h>

#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/stub_bus.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

// The tray icon asks the bus for its name while the window is shown. A bus
// that holds that request does not hold up the window and its page; once the
// bus answers, the icon has the name it asked for.
TEST(StartupBus, ANameRequestTheBusDoesNotAnswerDoesNotHoldUpTheWindow) {
    StubBus bus;
    HttpServer origin;
    auto app = start_app(
        {.origin = origin.origin(), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}});
    ASSERT_TRUE(bus.wait_for_held_name_request()) << app->stderr_text();
    ASSERT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin() + "/"))
        << app->stderr_text();
    const auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    EXPECT_TRUE(x11::eventually([&] { return x11::is_viewable(*window); }));
    EXPECT_EQ(app->stderr_text().find(": on the session bus as "), std::string::npos)
        << app->stderr_text();

    bus.answer_name_requests();
    EXPECT_TRUE(app->wait_for_stderr("`: on the session bus as org.kde.StatusNotifierItem-"))
        << app->stderr_text();
    // No tray host on this bus: the icon is offered as an XEmbed status icon.
    EXPECT_TRUE(app->wait_for_stderr("`: offered as an XEmbed status icon")) << app->stderr_text();
    EXPECT_TRUE(app->running());
}

}  // namespace
}  // namespace lv::test
