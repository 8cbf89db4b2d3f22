#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/image.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

TEST(Startup, TheMainWindowOpensCentredOnTheWebOriginAtItsSize) {
    HttpServer origin;
    auto app = start_app({.origin = origin.origin()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/"));
    ASSERT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin() + "/"));

    const auto g = x11::geometry(*window);
    EXPECT_EQ(g.width, 1440);
    EXPECT_EQ(g.height, 900);
    // Centred on the 1920x1080 screen; the window manager's title bar sits
    // above the client area, so vertical centring allows for it.
    EXPECT_NEAR(g.x + g.width / 2, 960, 2);
    EXPECT_NEAR(g.y + g.height / 2, 540, 40);
    const auto min = x11::min_size(*window);
    ASSERT_TRUE(min);
    EXPECT_EQ(*min, (std::pair{1024, 640}));
    EXPECT_TRUE(x11::is_viewable(*window));
}

// What draws nothing in the window (the webview and its engine, the tray)
// waits for the window's first frame, so that the user sees the window
// sooner; the page still loads. Spell checking's dictionaries hold the main
// thread while they load, so they wait for the first page.
TEST(Startup, TheWebviewAndTrayComeAfterTheFirstFrameAndSpellCheckingAfterTheFirstLoad) {
    HttpServer origin;
    auto app = start_app({.origin = origin.origin(), .tray_host = true});
    ASSERT_TRUE(app->wait_for_stderr("spell checking in")) << app->stderr_text();
    ASSERT_TRUE(app->wait_for_stderr("tray `1`: on the session bus")) << app->stderr_text();
    const std::string text = app->stderr_text();
    const auto frame = text.find("window `main` first frame");
    ASSERT_NE(frame, std::string::npos) << text;
    EXPECT_LT(frame, text.find("tray `1`: on the session bus")) << text;
    EXPECT_LT(frame, text.find("spell checking in")) << text;
    EXPECT_LT(frame, text.find("website data in")) << text;
    const auto loaded = text.find("window `main` loaded ");
    ASSERT_NE(loaded, std::string::npos) << text;
    EXPECT_LT(loaded, text.find("spell checking in")) << text;
    EXPECT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin() + "/"))
        << app->stderr_text();
}

// The updater loads libcurl (and the TLS, SSH and Kerberos libraries behind
// it) when it first makes a request; start-up does without it.
TEST(Startup, LibcurlIsNotLoadedToStart) {
    HttpServer origin;
    auto app = start_app({.origin = origin.origin()});
    ASSERT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin() + "/"))
        << app->stderr_text();
    std::ifstream maps("/proc/" + std::to_string(app->pid()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    ASSERT_NE(mapped.find("libwebkit2gtk"), std::string::npos);
    EXPECT_EQ(mapped.find("libcurl"), std::string::npos);
}

TEST(Startup, TheLocalOriginAnswersEveryPathWithTheLoadingPage) {
    // The loading page forwards to the web origin, so a request for the origin
    // proves that the page was served and ran.
    for (const std::string path : {"/", "/index.html", "/settings", "/%2Findex.html"}) {
        SCOPED_TRACE(path);
        HttpServer origin;
        auto app = start_app({.origin = origin.origin(), .main_url = "shell://localhost" + path});
        ASSERT_TRUE(app->wait_for_stderr("window `main` loaded shell://localhost" + path))
            << app->stderr_text();
        EXPECT_TRUE(origin.wait_for_request("/"));
        EXPECT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin()));
    }
}

TEST(Startup, AFailedContextBuildEndsWithStatus101AndOneLine) {
    auto app = start_app({.env = {{"LV_TEST_FAIL_CONTEXT", "1"}}});
    const auto status = app->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101);
    EXPECT_EQ(app->stderr_text(), "the generated Shell `Context` panicked during creation\n");
    EXPECT_TRUE(x11::client_windows().empty());
}

TEST(Startup, ClosingTheMainWindowHidesItAndTheProcessKeepsRunning) {
    HttpServer origin;
    auto app = start_app({.origin = origin.origin(), .tray_host = true});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window);
    ASSERT_TRUE(x11::eventually([&] { return x11::is_viewable(*window); }));

    x11::request_close(*window);
    EXPECT_TRUE(x11::eventually([&] { return !x11::is_viewable(*window); }));
    EXPECT_TRUE(app->wait_for_stderr("window `main`: hide"));
    EXPECT_TRUE(app->running());
    EXPECT_FALSE(app->wait(500ms)) << "the shell ended after a close request";
}

TEST(Startup, AnUnreachableOriginShowsTheOfflinePageAndRetryLoadsItOnceItAnswers) {
    int port = 0;
    {
        HttpServer probe;  // a port that is free now and refuses connections
        port = probe.port();
    }
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    auto app = start_app({.origin = origin});
    ASSERT_TRUE(app->wait_for_stderr("window `main` could not load " + origin + "/"))
        << app->stderr_text();
    // The page of our own replaces the engine's error page and loads with the
    // failed URL as its base.
    ASSERT_TRUE(app->wait_for_stderr("window `main` loaded " + origin + "/"));
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window);
    // Our page: the cyan Retry button on the dark background, painted once
    // the load has finished.
    EXPECT_TRUE(x11::eventually([] {
        auto shot = screenshot();
        return shot && shot->count(36, 200, 219) > 500 && shot->count(10, 10, 10, 2) > 500000;
    }));

    HttpServer server({}, port);
    x11::activate(*window);
    ASSERT_TRUE(x11::eventually([&] { return x11::active_window() == *window; }));
    // Retry has the keyboard focus on that page.
    x11::key("Return");
    EXPECT_TRUE(server.wait_for_request("/")) << app->stderr_text();
}

}  // namespace
}  // namespace lv::test
