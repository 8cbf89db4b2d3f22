// Keys reach the page before the menu's shortcuts: a web application's own
// undo, search and shortcuts work, and only what it leaves alone runs a menu
// item.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

// Reports every keydown as /key/<n>/<combo>; cancels Ctrl+F (its own search),
// Ctrl+W and Ctrl+H.
constexpr const char* kKeyPage = R"html(<!doctype html>
<html><body><p>keys</p><script>
  let n = 0;
  document.addEventListener('keydown', (e) => {
    if (['Control', 'Shift', 'Alt'].includes(e.key)) return;
    const combo = (e.ctrlKey ? 'ctrl+' : '') + e.key.toLowerCase();
    if (combo === 'ctrl+f' || combo === 'ctrl+w' || combo === 'ctrl+h') e.preventDefault();
    fetch('/key/' + (++n) + '/' + combo).catch(() => {});
  });
  fetch('/ready').catch(() => {});
</script></body></html>)html";

bool fullscreen(x11::WindowId window) {
    const auto state = x11::net_wm_state(window);
    return std::find(state.begin(), state.end(), "_NET_WM_STATE_FULLSCREEN") != state.end();
}

TEST(KeyRouting, ThePageSeesKeysFirstAndOnlyWhatItLeavesReachesTheMenu) {
    HttpServer origin([](const HttpServer::Request& request) {
        HttpServer::Response response;
        if (request.target == "/")
            response.body = kKeyPage;
        return response;
    });
    auto app = start_app({.origin = origin.origin(), .tray_host = true});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/ready")) << app->stderr_text();
    x11::activate(*window);
    ASSERT_TRUE(x11::eventually([&] { return x11::active_window() == *window; }));
    // The page has the keyboard focus once it is clicked into.
    const auto g = x11::geometry(*window);
    x11::click(g.x + 700, g.y + 500);

    int n = 0;
    auto press = [&](const std::string& keys, const std::string& seen) {
        x11::key(keys);
        return origin.wait_for_request("/key/" + std::to_string(++n) + "/" + seen);
    };
    // The page's own undo and search: it gets them, Ctrl+F is no longer full
    // screen, and the shell's find bar stays closed.
    ASSERT_TRUE(press("ctrl+z", "ctrl+z")) << app->stderr_text();
    ASSERT_TRUE(press("ctrl+f", "ctrl+f")) << app->stderr_text();
    // Cancelled by the page: neither Close Window nor Hide runs.
    ASSERT_TRUE(press("ctrl+w", "ctrl+w"));
    ASSERT_TRUE(press("ctrl+h", "ctrl+h"));
    // A plain key after them: everything before it has been dealt with.
    ASSERT_TRUE(press("x", "x"));
    EXPECT_TRUE(x11::is_viewable(*window));
    EXPECT_FALSE(fullscreen(*window));
    const auto text = app->stderr_text();
    EXPECT_EQ(text.find("standard action `Close Window`"), std::string::npos) << text;
    EXPECT_EQ(text.find("standard action `Hide Lumevarde`"), std::string::npos) << text;
    EXPECT_EQ(text.find("standard action `Toggle Full Screen`"), std::string::npos) << text;
    EXPECT_EQ(text.find("find bar open"), std::string::npos) << text;

    // F11 toggles full screen, after the page has seen it.
    ASSERT_TRUE(press("F11", "f11"));
    EXPECT_TRUE(x11::eventually([&] { return fullscreen(*window); })) << app->stderr_text();
    ASSERT_TRUE(press("F11", "f11"));
    EXPECT_TRUE(x11::eventually([&] { return !fullscreen(*window); })) << app->stderr_text();

    // Ctrl+Q the page only watches: the application still quits.
    ASSERT_TRUE(press("ctrl+q", "ctrl+q"));
    const auto status = app->wait(30s);
    ASSERT_TRUE(status) << app->stderr_text();
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace lv::test
