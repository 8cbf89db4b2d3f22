// Links and scripts that ask for a window of another origin reach the user's
// default handler when the user asked for them, a few at a time; the shell
// keeps no second window for them, and its own navigations stay in its
// window. (The application's own pages in windows of the shell:
// web_apps_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/app_process.h"
#include "tests/support/desktop_home.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

// Rows 130 pixels high, one per way of asking for a window; the test clicks
// 90 pixels into a row (the menu bar above the page is less than 60 high).
constexpr int kRow = 130;
const char* const kPage = R"html(<!doctype html>
<html><head><style>
  body { margin: 0 } a, button { display: block; height: 130px; width: 100%; margin: 0;
  border: 0; padding: 0; font-size: 20px }
</style></head><body>
<a target="_blank" href="https://help.example.test/guide?page=1">blank https</a>
<button onclick="report('/opened?' + (window.open('http://docs.example.test/a b') === null))">open</button>
<a target="_blank" href="mailto:support@example.test">blank mailto</a>
<a target="_blank" href="file:///etc/hostname">blank file</a>
<a target="_blank" href="lumevarde://projects/1">blank custom</a>
<a id="signin" href="IDP/signin">sign in</a>
<script>
  const report = (path) => fetch(path).catch(() => {});
  document.getElementById('signin').href = location.search.slice(5) + '/signin';
  report('/ready');
</script></body></html>)html";

TEST(NewWindows, GoToTheDefaultHandlerForHttpHttpsAndMailtoOnlyAndNoWindowAppears) {
    DesktopHome handler;
    HttpServer idp;
    HttpServer origin([](const HttpServer::Request& request) {
        HttpServer::Response response;
        if (request.target.starts_with("/?idp="))
            response.body = kPage;
        return response;
    });
    auto options = AppOptions{.origin = origin.origin(),
                              .main_url = origin.origin() + "/?idp=" + idp.origin(),
                              .env = handler.env()};
    auto app = start_app(std::move(options));
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/ready")) << app->stderr_text();
    x11::activate(*window);
    ASSERT_TRUE(x11::eventually([&] { return x11::active_window() == *window; }));

    const auto g = x11::geometry(*window);
    auto click_row = [&](int row, int button = 1) {
        x11::click(g.x + 300, g.y + row * kRow + 90, button);
    };
    auto opened_count = [&](size_t n) {
        return x11::eventually([&] { return handler.opened().size() >= n; });
    };

    click_row(0);
    ASSERT_TRUE(opened_count(1)) << app->stderr_text();
    click_row(1);
    ASSERT_TRUE(opened_count(2)) << app->stderr_text();
    // The page got a window for it, which closed unseen once it went
    // elsewhere (see the count of windows below).
    EXPECT_TRUE(origin.wait_for_request("/opened?false"));
    click_row(2);
    ASSERT_TRUE(opened_count(3)) << app->stderr_text();
    // A file: URL from a web page the engine refuses by itself; the list of
    // opened URLs below shows that it went nowhere either.
    click_row(3);
    click_row(4);
    EXPECT_TRUE(app->wait_for_stderr("dropped a new-window request for `lumevarde://projects/1`"));
    EXPECT_EQ(handler.opened(), (std::vector<std::string>{"https://help.example.test/guide?page=1",
                                                          "http://docs.example.test/a%20b",
                                                          "mailto:support@example.test"}));

    const auto windows = x11::client_windows();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                            [&](auto w) { return x11::pid_of(w) == app->pid(); }),
              1);
    // A plain link of the page leaves for another origin (an identity
    // provider, say) in the window itself.
    click_row(5);
    EXPECT_TRUE(idp.wait_for_request("/signin")) << app->stderr_text();
    EXPECT_EQ(handler.opened().size(), 3u);
}

// A page that clicks its own links, submits a form into a new window or opens
// one from a script gets nothing opened (the engine stops most of it; the
// rule on user gestures stops the rest, see ExternalOpenings); a real click
// does, and a mail program gets the message without anything a page could
// add to it.
const char* const kGesturePage = R"html(<!doctype html>
<html><head><style>
  body { margin: 0 } a { display: block; height: 130px; width: 100%; font-size: 20px }
</style></head><body>
<a target="_blank" href="mailto:team@example.test?subject=Hi&attach=%2Fetc%2Fpasswd&body=See">mail</a>
<a href="https://middle.example.test/">middle</a>
<a id="blank" target="_blank" href="https://scripted.example.test/">scripted</a>
<form id="form" target="_blank" action="https://form.example.test/"></form>
<script>
  // Everything a page can do to open a window without the user.
  const blank = document.getElementById('blank');
  blank.click();
  for (const button of [0, 1])
    blank.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button}));
  document.getElementById('form').submit();
  window.open('https://popup.example.test/');
  setTimeout(() => { blank.click(); fetch('/ready').catch(() => {}); }, 200);
</script></body></html>)html";

TEST(NewWindows, OnlyARealClickOpensAndAMailProgramGetsTheMessageAlone) {
    DesktopHome handler;
    HttpServer origin([](const HttpServer::Request& request) {
        HttpServer::Response response;
        if (request.target == "/")
            response.body = kGesturePage;
        return response;
    });
    auto app = start_app({.origin = origin.origin(), .env = handler.env()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/ready")) << app->stderr_text();
    x11::activate(*window);
    ASSERT_TRUE(x11::eventually([&] { return x11::active_window() == *window; }));

    const auto g = x11::geometry(*window);
    x11::click(g.x + 300, g.y + 90);
    ASSERT_TRUE(x11::eventually([&] { return handler.opened().size() >= 1; }))
        << app->stderr_text();
    x11::click(g.x + 300, g.y + kRow + 90, 2);
    ASSERT_TRUE(x11::eventually([&] { return handler.opened().size() >= 2; }))
        << app->stderr_text();
    EXPECT_EQ(handler.opened(),
              (std::vector<std::string>{"mailto:team@example.test?subject=Hi&body=See",
                                        "https://middle.example.test/"}));
}

// However fast the user, or a page that has them click, asks: at most three
// openings in ten seconds; the rest are dropped and logged.
TEST(NewWindows, TenClicksWithinTenSecondsOpenAtMostThree) {
    DesktopHome handler;
    HttpServer origin([](const HttpServer::Request& request) {
        HttpServer::Response response;
        if (request.target == "/") {
            response.body = R"html(<!doctype html><body style="margin:0">
<a target="_blank" href="https://many.example.test/" style="display:block;height:400px">many</a>
<script>fetch('/ready').catch(() => {});</script></body>)html";
        }
        return response;
    });
    auto app = start_app({.origin = origin.origin(), .env = handler.env()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/ready")) << app->stderr_text();
    x11::activate(*window);
    ASSERT_TRUE(x11::eventually([&] { return x11::active_window() == *window; }));

    const auto g = x11::geometry(*window);
    x11::click_repeatedly(g.x + 300, g.y + 200, 10, 100);
    const std::string dropped =
        "dropped a new-window request for `https://many.example.test/`: more than 3 openings "
        "within 10 seconds";
    const auto outcomes = [&] {
        const auto err = app->stderr_text();
        size_t drops = 0;
        for (size_t at = err.find(dropped); at != std::string::npos; at = err.find(dropped, at + 1))
            ++drops;
        return std::pair{handler.opened().size(), drops};
    };
    ASSERT_TRUE(x11::eventually([&] {
        const auto [opened, drops] = outcomes();
        return opened + drops >= 10;
    })) << app->stderr_text();
    const auto [opened, drops] = outcomes();
    EXPECT_EQ(opened, 3u) << app->stderr_text();
    EXPECT_EQ(drops, 7u);
}

}  // namespace
}  // namespace lv::test
