// A page that runs one command of each family and shows the answers on
// screen (tests/e2e/demo/commands.html), in the real test application. The
// screenshot must show every family's tile with a green strip over the
// background colour the page had the webview set.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/image.h"
#include "tests/support/paths.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

using Json = nlohmann::ordered_json;

TEST(CommandsDemo, EveryFamilyShowsItsAnswerOnScreen) {
    HttpServer origin;
    const std::string granted =
        "plugin:window|set_title,plugin:window|set_size,plugin:window|set_icon,"
        "plugin:webview|set_webview_background_color";
    auto app = start_app({.origin = origin.origin(),
                          .main_url = "shell://localhost/commands.html?report=" + origin.origin(),
                          .assets_dir = source_dir() + "/tests/e2e/demo",
                          .env = {{"LV_TEST_GRANT", granted}}});
    ASSERT_TRUE(origin.wait_for_request("/done")) << app->stderr_text();
    Json done;
    for (const auto& r : origin.requests()) {
        if (r.target == "/done")
            done = Json::parse(r.body);
    }
    const char* families[] = {"window", "webview",   "event", "app", "path",
                              "image",  "resources", "menu",  "tray"};
    for (const char* family : families)
        EXPECT_EQ(done["state"][family], true) << family;

    auto window = x11::wait_for_window(app->pid(), "Lumevarde command demo");
    ASSERT_TRUE(window);
    ASSERT_TRUE(x11::eventually([&] { return x11::geometry(*window).width == 1024; }));
    const auto g = x11::geometry(*window);
    const std::string path = binary_dir() + "/tests/commands_demo.png";
    std::optional<Picture> shot;
    // The window manager may still be settling the resize; look until the
    // page is drawn where the window is.
    ASSERT_TRUE(x11::eventually([&] {
        if (!x11::screenshot(path))
            return false;
        shot = load_png(path);
        return shot && shot->count(0x1e, 0x3a, 0x5f, 8, g.x, g.y, g.width, g.height) > 10000;
    })) << "see "
        << path;

    // Tiles of 260 by 110 CSS pixels in three columns, 20 apart, 20 from the
    // page's corner; each strip is the top 24 pixels.
    const int top = g.y + done["at"]["y"].get<int>();
    for (int i = 0; i < 9; ++i) {
        const int x = g.x + 20 + (i % 3) * 280;
        const int y = top + 20 + (i / 3) * 130;
        EXPECT_GT(shot->count(0x2e, 0xa0, 0x43, 8, x + 10, y + 4, 240, 16), 240 * 16 * 9 / 10)
            << families[i] << " strip at " << x << "," << y << "; see " << path;
    }
    EXPECT_EQ(shot->count(0xda, 0x36, 0x33, 8, g.x, g.y, g.width, g.height), 0) << "see " << path;
}

}  // namespace
}  // namespace lv::test
