// A web application that nobody here wrote uses the browser the way the
// fixture below does: windows it opens blank and points or writes later,
// downloads through such windows, sign-in popups to an identity provider,
// printing and then working on, beforeunload guarding unsaved work, the
// standard notification flow, find and the history keys. Each works in the
// shell as in a browser tab, driven by real X input (the shell takes a
// script's click for no gesture).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/support/app_process.h"
#include "tests/support/desktop_home.h"
#include "tests/support/http_server.h"
#include "tests/support/image.h"
#include "tests/support/notification_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray_host.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// An unset variable gives an empty string: building a std::string from the null pointer that
// getenv returns would be undefined behaviour.
std::string bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

// The application's file list: one control a row, 100 pixels high; a test
// clicks 70 pixels into a row (the menu bar above the page is less than 60
// high).
constexpr int kRow = 100;
// The order is that of the controls in kFileList, since a row's number times kRow is the top of
// its control in the page. A control added or moved there has to be added or moved here too. The
// enum is unscoped so that click() can calculate with it.
enum Row { NewNotebook, PrintPreview, Download, Readme, SignIn, IdpDocs, Away, Notify };

// The script tells the tests what happened by fetching paths from its own origin, and the tests
// wait for those request targets. The identity provider's origin comes in the query, as its port
// is known only at run time. '/ready' is reported last, when the handlers are attached, so a click
// made after it finds them. The failed-fetch handler in report() keeps a lost report from becoming
// an unhandled rejection.
const char* const kFileList = R"html(<!doctype html>
<html><head><title>Files</title><style>
  body { margin: 0 }
  button, a { display: block; box-sizing: border-box; height: 100px; width: 100%; margin: 0;
              border: 0; padding: 0; font-size: 20px; text-align: left }
</style></head><body>
<button id="new">New notebook</button>
<button id="preview">Print preview</button>
<button id="download">Download as CSV</button>
<a target="_blank" href="/granted/files/readme">readme</a>
<button id="signin">Sign in</button>
<a id="docs" target="_blank" href="#">Identity provider's docs</a>
<button id="away">Open elsewhere</button>
<button id="notify">Turn on notifications</button>
<script>
  const report = (path) => fetch(path).catch(() => {});
  const idp = new URLSearchParams(location.search).get('idp');
  document.getElementById('docs').href = idp + '/docs';
  // A blank window at once, while the click allows it; its address once
  // the server has made the notebook.
  document.getElementById('new').onclick = () => {
    const w = window.open('', '_blank');
    fetch('/api/new').then((r) => r.json()).then((made) => { w.location = made.path; });
  };
  document.getElementById('preview').onclick = () => {
    const w = window.open();
    w.document.write('<!doctype html><title>Print preview</title><p>Notebook 7, printed</p>');
    w.document.close();
    w.print();
  };
  document.getElementById('download').onclick = () => {
    const w = window.open('');
    w.location = '/download/notebook.csv';
  };
  document.getElementById('signin').onclick = () => {
    window.open(idp + '/authorize', 'signin', 'width=480,height=560');
  };
  document.getElementById('away').onclick = () => {
    const w = window.open('');
    setTimeout(() => { w.location = idp + '/elsewhere'; }, 100);
  };
  document.getElementById('notify').onclick = async () => {
    const permission = await Notification.requestPermission();
    const query = await navigator.permissions.query({ name: 'notifications' });
    report('/permission?' + permission + '&' + query.state);
    const n = new Notification('Notebook 7 saved', { body: 'All cells ran' });
    n.onshow = () => report('/shown');
    n.onerror = () => report('/error');
  };
  window.addEventListener('message', (e) => {
    if (e.origin === idp)
      report('/signed-in?' + encodeURIComponent(e.data));
    if (e.data === 'notebook opened') {
      window.__SHELL_INTERNALS__.invoke('plugin:window|get_all_windows')
        .then((labels) => report('/windows?' + labels.join(',')), () => report('/refused'));
    }
  });
  // Nobody clicked for this one.
  report('/unasked?' + (window.open('/granted/files/readme') === null));
  report('/ready');
</script></body></html>)html";

HttpServer::Response page(std::string body) {
    return HttpServer::Response{.body = std::move(body)};
}

// The application's origin: the file list and what it opens.
HttpServer::Response serve_application(const HttpServer::Request& request) {
    // The target includes the query, so the file list is matched by its prefix up to the question
    // mark, while the other pages are matched whole.
    const std::string& target = request.target;
    if (target.starts_with("/granted/?"))
        return page(kFileList);
    if (target == "/api/new") {
        return HttpServer::Response{.content_type = "application/json",
                                    .body = R"({"path": "/granted/notebooks/7"})"};
    }
    // The page reports whether it has an opener, then posts to it. The file list's message handler
    // answers that post by asking the shell for its window labels and reporting them as
    // '/windows?...'.
    if (target == "/granted/notebooks/7") {
        return page(
            "<!doctype html><title>Notebook 7</title><p>In [1]: 6 * 7</p><script>"
            "fetch('/notebook-opener?' + (window.opener !== null));"
            "if (window.opener) window.opener.postMessage('notebook opened', '*');"
            "</script>");
    }
    if (target == "/granted/files/readme") {
        return page(
            "<!doctype html><title>readme</title><p>Read me</p><script>"
            "fetch('/readme-opener?' + (window.opener !== null))</script>");
    }
    // The attachment disposition makes the engine save the response instead of showing it, so the
    // window that was pointed here never gets a document.
    if (target == "/download/notebook.csv") {
        return HttpServer::Response{
            .content_type = "text/csv",
            .body = "cell,output\n1,42\n",
            .headers = {{"Content-Disposition", "attachment; filename=\"notebook.csv\""}}};
    }
    // Reports such as '/ready' end here as well. The 404 does them no harm: fetch rejects only
    // when the request itself fails, and the tests look at the request, not at the answer.
    return HttpServer::Response{.status = 404, .body = "not found"};
}

// The identity provider: its sign-in page posts a token to the window that
// opened it and closes itself; as a remote page it gets no commands.
HttpServer::Response serve_identity_provider(const HttpServer::Request& request) {
    if (request.target == "/authorize") {
        // The two reports are started at once, and the token and the close follow 300 ms later, so
        // the popup stays open long enough for the test to find and measure it. The token is
        // posted to any origin; the receiving page checks that the sender is the identity
        // provider.
        return page(R"html(<!doctype html><title>Sign in</title><p>Signing in</p><script>
  const report = (path) => fetch(path).catch(() => {});
  report('/authorize-opener?' + (window.opener !== null));
  window.__SHELL_INTERNALS__.invoke('plugin:app|version')
    .then(() => report('/command-allowed'), () => report('/command-refused'));
  setTimeout(() => { window.opener.postMessage('token-42', '*'); window.close(); }, 300);
</script>)html");
    }
    // Every other path gets this page, '/docs' and '/elsewhere' among them.
    return page("<!doctype html><title>Elsewhere</title><p>elsewhere</p>");
}

// The application started on its file list, its window active.
struct Fixture {
    // Members are destroyed in reverse order, so the program goes before the two servers it talks
    // to and before the home directory it uses. Keep `app` after them.
    DesktopHome home;
    HttpServer idp{serve_identity_provider};
    HttpServer origin{serve_application};
    AppProcess app;
    x11::WindowId window = 0;
    // Measured once, after activation. The clicks are calculated from it, so they hold as long as
    // the main window stays where it is.
    x11::Geometry g;

    // Each step waits for the one before: start, window, loaded page, active window, geometry.
    // Failures are thrown because the fatal assertions of GoogleTest return from the function and
    // so cannot be used in a constructor.
    explicit Fixture(AppOptions options = {}) {
        options.origin = origin.origin();
        // The page takes this value back out of its query, builds the provider's addresses from it
        // and compares it with the origin of incoming messages.
        options.main_url = origin.origin() + "/granted/?idp=" + idp.origin();
        // emplace leaves an existing entry alone, so a variable the caller has put in options.env
        // wins over the one of the test's home.
        for (auto& [name, value] : home.env())
            options.env.emplace(name, value);
        app = start_app(std::move(options));
        auto w = x11::wait_for_window(app->pid(), "Lumevarde");
        if (!w)
            throw std::runtime_error("no window: " + app->stderr_text());
        window = *w;
        // The window can be there before its page is, and a click on a page still loading would
        // reach no handler. '/ready' is the page's last act while loading.
        if (!origin.wait_for_request("/ready"))
            throw std::runtime_error("the file list did not load: " + app->stderr_text());
        activate(window);
        g = x11::geometry(window);
    }

    // Activation is only a request to the window manager, so this waits until the window really is
    // the active one; keys sent earlier could go to another window. It is static so that tests
    // without a Fixture can use it.
    static void activate(x11::WindowId w) {
        x11::activate(w);
        if (!x11::eventually([&] { return x11::active_window() == w; }))
            throw std::runtime_error("the window did not become active");
    }

    // Coordinates are those of the screen. SignIn is 4, so its click lands 4 * 100 + 70 = 470
    // pixels below the window's top. With a menu bar less than 60 high that is between 10 and 70
    // pixels into the row, whatever the bar's exact height.
    void click(Row row) { x11::click(g.x + 300, g.y + row * kRow + 70); }

    // The windows of the program that the window manager shows.
    std::vector<x11::WindowId> shown_windows() {
        auto windows = x11::client_windows();
        // The window manager lists the windows of every program, and a window may exist without
        // being on screen; both kinds are dropped here.
        std::erase_if(windows,
                      [&](auto w) { return x11::pid_of(w) != app->pid() || !x11::is_viewable(w); });
        return windows;
    }
};

TEST(WebApps, ABlankWindowPointedAtTheOriginOpensInAWindowOfTheShellAndClosesLikeOne) {
    Fixture f;
    f.click(NewNotebook);
    // The title comes from the notebook's page, so finding it shows that the blank window was
    // taken to its address after the server had answered '/api/new'.
    const auto notebook = x11::wait_for_window(f.app->pid(), "Notebook 7");
    ASSERT_TRUE(notebook) << f.app->stderr_text();
    // It keeps its opener, shares the session, and is listed with a label of
    // its own; the main window keeps its title.
    EXPECT_TRUE(f.origin.wait_for_request("/notebook-opener?true")) << f.app->stderr_text();
    // This rests on the whole chain: the notebook posts to its opener, and the opener asks the
    // shell for its windows. A refused command would be reported as '/refused' instead, and the
    // wait would fail.
    EXPECT_TRUE(f.origin.wait_for_request("/windows?main,page_1")) << f.app->stderr_text();
    EXPECT_EQ(x11::title(f.window), "Lumevarde");
    // A document window, the main window's size.
    const auto size = x11::geometry(*notebook);
    // Two pixels of tolerance leave room for rounding in the window's size.
    EXPECT_NEAR(size.width, f.g.width, 2);
    EXPECT_NEAR(size.height, f.g.height, 2);

    // Closed, it goes: no tray keeps it.
    x11::request_close(*notebook);
    EXPECT_TRUE(f.app->wait_for_stderr("window `page_1` destroyed")) << f.app->stderr_text();
    EXPECT_TRUE(x11::is_viewable(f.window));
    EXPECT_TRUE(f.app->running());
}

TEST(WebApps, AWindowNoClickAskedForIsRefusedAndThePageGetsNull) {
    Fixture f;
    // The file list calls window.open while it loads, before the fixture has clicked anything, and
    // reports whether the result was null.
    EXPECT_TRUE(f.origin.wait_for_request("/unasked?true"));
    EXPECT_TRUE(f.app->wait_for_stderr("window `main`: dropped a new-window request for `" +
                                       f.origin.origin() +
                                       "/granted/files/readme`: not asked for by a click or key "
                                       "of the user"))
        << f.app->stderr_text();
    // One window is the main one, so the refused request left none behind.
    EXPECT_EQ(f.shown_windows().size(), 1u);
}

TEST(WebApps, ABlankWindowWrittenIntoShowsWhatItPrints) {
    Fixture f;
    f.click(PrintPreview);
    // This title is in the markup that the opener writes into the blank window, so it shows that
    // the written document has replaced the empty one. The script calls print() only after closing
    // that document.
    EXPECT_TRUE(x11::wait_for_window(f.app->pid(), "Print preview")) << f.app->stderr_text();
    EXPECT_TRUE(x11::wait_for_window(f.app->pid(), "Print")) << f.app->stderr_text();
}

TEST(WebApps, ADownloadThroughABlankWindowIsSavedAndTheEmptyWindowCloses) {
    Fixture f;
    f.click(Download);
    // The content is read only once the download is listed, and the fatal assertion keeps a
    // missing file from being compared.
    ASSERT_TRUE(x11::eventually([&] { return f.home.downloaded().contains("notebook.csv"); }))
        << f.app->stderr_text();
    EXPECT_EQ(read_file(f.home.downloads() / "notebook.csv"), "cell,output\n1,42\n");
    // The window was opened only to start the download, and no page ever filled it.
    EXPECT_TRUE(f.app->wait_for_stderr("window `page_1` destroyed")) << f.app->stderr_text();
    EXPECT_EQ(f.shown_windows(), std::vector<x11::WindowId>{f.window});
}

TEST(WebApps, TheOriginsOwnLinkWithTargetBlankOpensInTheShellWithoutAnOpener) {
    Fixture f;
    f.click(Readme);
    // The click asks for a window and the address is of the application's own origin, so the link
    // stays in the shell; the last check confirms that nothing was handed to the default browser.
    EXPECT_TRUE(x11::wait_for_window(f.app->pid(), "readme")) << f.app->stderr_text();
    // As in a browser: target=_blank implies noopener.
    EXPECT_TRUE(f.origin.wait_for_request("/readme-opener?false"));
    EXPECT_TRUE(f.home.opened().empty());
}

TEST(WebApps, ASignInPopupToAnotherOriginPostsBackToItsOpenerAndCloses) {
    Fixture f;
    f.click(SignIn);
    const auto popup = x11::wait_for_window(f.app->pid(), "Sign in");
    ASSERT_TRUE(popup) << f.app->stderr_text();
    const auto size = x11::geometry(*popup);
    // The size is what the file list asked for in the features of window.open, not the size of the
    // main window.
    EXPECT_NEAR(size.width, 480, 2);
    EXPECT_NEAR(size.height, 560, 2);
    EXPECT_TRUE(f.idp.wait_for_request("/authorize-opener?true"));
    // A remote page in a popup gets no commands.
    EXPECT_TRUE(f.idp.wait_for_request("/command-refused")) << f.app->stderr_text();
    // This report reaches the application's server, not the provider's: the opener sends it on
    // receiving the token, and only after comparing the sender's origin with the provider's.
    EXPECT_TRUE(f.origin.wait_for_request("/signed-in?token-42")) << f.app->stderr_text();
    EXPECT_TRUE(f.app->wait_for_stderr("closed by its page")) << f.app->stderr_text();
    // Closing takes a moment after the log line, so the count is polled until only the main window
    // is left.
    EXPECT_TRUE(x11::eventually([&] { return f.shown_windows().size() == 1; }));
    EXPECT_TRUE(f.home.opened().empty());
}

TEST(WebApps, AnotherOriginsLinkAndABlankWindowSentThereGoToTheDefaultBrowser) {
    Fixture f;
    f.click(IdpDocs);
    // Waiting for the first address before the second click fixes the order in which the two are
    // compared below.
    ASSERT_TRUE(x11::eventually([&] { return f.home.opened().size() == 1; }))
        << f.app->stderr_text();
    // Handing an address over may have changed which window is active, so the main window is made
    // active again before the next click.
    Fixture::activate(f.window);
    // This handler opens its window blank during the click and sets the address 100 ms later, so
    // the shell learns where the window is going only after it exists.
    f.click(Away);
    ASSERT_TRUE(x11::eventually([&] { return f.home.opened().size() == 2; }))
        << f.app->stderr_text();
    EXPECT_EQ(f.home.opened(),
              (std::vector<std::string>{f.idp.origin() + "/docs", f.idp.origin() + "/elsewhere"}));
    // The blank window went without ever being shown.
    EXPECT_TRUE(f.app->wait_for_stderr("window `page_1` destroyed")) << f.app->stderr_text();
    // Searched only after the window is reported destroyed, so the log already covers its whole
    // life and a line about showing it could not come later.
    EXPECT_EQ(f.app->stderr_text().find("opened by a page"), std::string::npos)
        << f.app->stderr_text();
    EXPECT_EQ(f.shown_windows(), std::vector<x11::WindowId>{f.window});
}

TEST(WebApps, NotificationsAreAllowedWhenAskedForAndReachTheServer) {
    // Made before the fixture, so that the server is on the bus when the program starts and is
    // still there when the program ends.
    NotificationServer server(bus_address());
    Fixture f;
    f.click(Notify);
    // The first word is the answer to requestPermission, the second the state from
    // permissions.query. Web applications consult either, so the two must agree.
    EXPECT_TRUE(f.origin.wait_for_request("/permission?granted&granted")) << f.app->stderr_text();
    const auto shown = server.wait_for_notification(1);
    ASSERT_TRUE(shown) << f.app->stderr_text();
    EXPECT_EQ(shown->summary, "Notebook 7 saved");
    EXPECT_EQ(shown->body, "All cells ran");
    // The page sends this from the notification's onshow, so the engine also told the page that it
    // was shown.
    EXPECT_TRUE(f.origin.wait_for_request("/shown"));
}

TEST(WebApps, AnotherOriginAskingForNotificationsIsDenied) {
    NotificationServer server(bus_address());
    // Declared before the server that sends the window here, because that server's handler holds a
    // reference to it.
    HttpServer other([](const HttpServer::Request& request) {
        if (request.target != "/")
            return HttpServer::Response{};
        return page(R"html(<!doctype html><body style="margin:0">
<button style="height:300px;width:100%" onclick="ask()">notify</button><script>
  const report = (path) => fetch(path).catch(() => {});
  async function ask() {
    const permission = await Notification.requestPermission();
    const query = await navigator.permissions.query({ name: 'notifications' });
    report('/permission?' + permission + '&' + query.state);
    new Notification('from elsewhere');
  }
  report('/ready');
</script></body>)html");
    });
    // The application's page moves the window on to another origin's.
    HttpServer trusted([&](const HttpServer::Request&) {
        // The answer to any path is a script that leaves for the other origin, so the window
        // starts on the application's origin and the request for permission comes from elsewhere.
        return page("<script>location.href = '" + other.origin() + "/'</script>");
    });
    auto app = start_app({.origin = trusted.origin()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    // The click must wait for the second page, and only that page sends '/ready' to this server.
    ASSERT_TRUE(other.wait_for_request("/ready")) << app->stderr_text();
    Fixture::activate(*window);
    const auto g = x11::geometry(*window);
    // The button is 300 pixels high. With a menu bar of less than 60, a point 150 below the
    // window's top is at least 90 pixels into it.
    x11::click(g.x + 300, g.y + 150);
    EXPECT_TRUE(other.wait_for_request("/permission?denied&denied")) << app->stderr_text();
    EXPECT_TRUE(app->wait_for_stderr("denied notifications to " + other.origin()));
    // The page constructs a notification even after being denied, so an empty list here means that
    // the denial is enforced and not merely reported.
    EXPECT_TRUE(server.notifications().empty());
}

// Types into a field of the page after printing it to a file: the page
// paints what was typed (with the engine's own print request, the view would
// stay in its printing mode and never paint again).
TEST(WebApps, PrintingToAFileLeavesThePageWorking) {
    HttpServer origin([](const HttpServer::Request& request) {
        if (request.target != "/")
            return HttpServer::Response{};
        return page(R"html(<!doctype html><body style="margin:0">
<input id="field" style="display:block;width:800px;height:100px;font-size:60px;border:0">
<button style="display:block;width:800px;height:100px" onclick="window.print()">Print</button>
<script>
  const field = document.getElementById('field');
  field.addEventListener('focus', () => fetch('/focused'));
  field.addEventListener('input', () => fetch('/typed?' + encodeURIComponent(field.value)));
  fetch('/ready');
</script></body>)html");
    });
    DesktopHome home;
    // The working directory is the test's own home because the printed file is written there; it
    // goes away with the home and does not mix with other runs.
    auto app = start_app({.origin = origin.origin(), .env = home.env(), .cwd = home.root()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/ready")) << app->stderr_text();
    Fixture::activate(*window);
    const auto g = x11::geometry(*window);
    // The button covers 100 to 200 pixels of the page. Less a menu bar of under 60, 170 falls
    // between 110 and 170, clear of the field above it.
    x11::click(g.x + 300, g.y + 170);

    const auto dialog = x11::wait_for_window(app->pid(), "Print");
    ASSERT_TRUE(dialog) << app->stderr_text();
    Fixture::activate(*dialog);
    // The one printer here is "Print to File", into the working directory.
    x11::key("Down");
    x11::key("alt+p");
    const auto printed = home.root() / "output.pdf";
    // The file may exist before it has content, so all three conditions are polled together. Their
    // order matters: file_size throws for a file that is not there.
    ASSERT_TRUE(x11::eventually([&] {
        return fs::exists(printed) && fs::file_size(printed) > 0 &&
               read_file(printed).starts_with("%PDF");
    })) << app->stderr_text();
    // The dialog could cover the field and add dark pixels of its own, so it must be gone before
    // the first count.
    ASSERT_TRUE(x11::eventually([&] { return !x11::is_viewable(*dialog); }));

    // Dark pixels in the field's band (the menu bar above it stays the same).
    const auto ink = [&] {
        // The band is 170 pixels high from the window's top, which takes in the menu bar and the
        // whole field, as the field ends below 160. Without a screenshot the count is -1, which
        // can never pass for newly painted text.
        const auto shot = screenshot();
        return shot ? shot->count(0, 0, 0, 100, g.x, g.y, 800, 170) : -1;
    };
    const int before = ink();
    Fixture::activate(*window);
    // With the menu bar taken off, 80 falls between 20 and 80 pixels into the page, inside the
    // field.
    x11::click(g.x + 300, g.y + 80);
    // Keys sent before the field has the focus would be lost, so the typing waits for its focus
    // event.
    ASSERT_TRUE(origin.wait_for_request("/focused")) << app->stderr_text();
    x11::type_text("after");
    ASSERT_TRUE(origin.wait_for_request("/typed?after")) << app->stderr_text();
    // The '/typed' report proves only that the page's script still runs; the pixels prove that the
    // view still paints. The margin of 200 is there so that a small change, such as a blinking
    // caret, does not count as text.
    EXPECT_TRUE(x11::eventually([&] { return ink() > before + 200; }))
        << "the page did not paint what was typed: " << before << " dark pixels before, " << ink()
        << " after";
}

// The page guards itself only after an input event has set `unsaved`, and nothing clears it again.
// Both attempts to quit therefore meet the question. Each change is reported with the full text,
// which lets the test see whether earlier input survived.
const char* const kUnsavedPage = R"html(<!doctype html><body style="margin:0">
<textarea id="cell" style="display:block;width:800px;height:200px;font-size:30px"></textarea>
<script>
  const cell = document.getElementById('cell');
  cell.addEventListener('focus', () => fetch('/focused'));
  let unsaved = false;
  cell.addEventListener('input', () => {
    unsaved = true;
    fetch('/typed?' + encodeURIComponent(cell.value));
  });
  window.addEventListener('beforeunload', (e) => {
    if (unsaved) { e.preventDefault(); e.returnValue = ''; }
  });
  fetch('/ready');
</script></body>)html";

// The user's Quit asks the page first: staying keeps the process and the
// page (Ctrl+Q here), leaving quits (the tray's Quit here).
TEST(WebApps, QuitAsksAPageWithUnsavedWorkAndStayingKeepsIt) {
    HttpServer origin([](const HttpServer::Request& request) {
        return request.target == "/" ? page(kUnsavedPage) : HttpServer::Response{};
    });
    auto app = start_app({.origin = origin.origin(), .tray_host = true});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/ready")) << app->stderr_text();
    Fixture::activate(*window);
    const auto g = x11::geometry(*window);
    x11::click(g.x + 300, g.y + 120);
    ASSERT_TRUE(origin.wait_for_request("/focused")) << app->stderr_text();
    x11::type_text("draft");
    ASSERT_TRUE(origin.wait_for_request("/typed?draft")) << app->stderr_text();

    x11::key("ctrl+q");
    auto question = x11::wait_for_window(app->pid(), "Leave page?");
    ASSERT_TRUE(question) << app->stderr_text();
    Fixture::activate(*question);
    // Alt+S picks the answer that stays, Alt+L further down the one that leaves.
    x11::key("alt+s");
    // Waiting for this line first makes the next check meaningful: by then the answer has been
    // handled, and a process that was going to quit is not just slow to end.
    ASSERT_TRUE(app->wait_for_stderr("quit cancelled")) << app->stderr_text();
    EXPECT_TRUE(app->running());
    // The page is still there and takes input.
    Fixture::activate(*window);
    x11::type_text("2");
    // The report holds 'draft2' and not just '2', so the text typed before the question is still
    // there and the page was not loaded again.
    EXPECT_TRUE(origin.wait_for_request("/typed?draft2")) << app->stderr_text();

    auto service = app.tray_host->wait_for_item();
    ASSERT_TRUE(service);
    TrayHostClient tray(bus_address(), *service);
    const auto layout = tray.menu_layout();
    ASSERT_TRUE(layout);
    // The entry is looked up by its label because the click needs its id, which the menu assigns.
    // The check after it keeps the end iterator from being dereferenced.
    const auto quit = std::find_if(layout->children.begin(), layout->children.end(),
                                   [](const auto& entry) { return entry.label == "Quit"; });
    ASSERT_NE(quit, layout->children.end());
    ASSERT_TRUE(tray.click_menu_item(quit->id)) << tray.last_error();
    question = x11::wait_for_window(app->pid(), "Leave page?");
    ASSERT_TRUE(question) << app->stderr_text();
    Fixture::activate(*question);
    x11::key("alt+l");
    // A status within the time limit shows that leaving really ended the process; zero makes it an
    // ordinary exit, not one by a signal.
    const auto status = app->wait(30s);
    ASSERT_TRUE(status) << app->stderr_text();
    EXPECT_EQ(*status, 0);
}

// The spacers put the matches about 2500 pixels apart, so the rounded quotient names the match in
// view: a scroll position of 2400 gives 0.96 and is reported as '/at?1'. The 150 ms timer restarts
// with each scroll event, so a movement is reported once, when it has come to rest.
const char* const kFindPage = R"html(<!doctype html><body style="margin:0;font-size:30px">
<p>an apple</p><div style="height:2500px"></div>
<p>another apple</p><div style="height:2500px"></div>
<p>a third apple</p><div style="height:2500px"></div>
<script>
  const report = (path) => fetch(path).catch(() => {});
  // The page's own search, the first time only; then it leaves Ctrl+F.
  let own = true;
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey && e.key === 'f' && own) {
      own = false;
      e.preventDefault();
      report('/own-search');
    }
    if (!e.ctrlKey)
      report('/key?' + e.key);
  });
  let settle = 0;
  window.addEventListener('scroll', () => {
    clearTimeout(settle);
    settle = setTimeout(() => report('/at?' + Math.round(window.scrollY / 2500)), 150);
  });
  report('/ready');
</script></body>)html";

TEST(WebApps, TheFindBarCountsAndWalksTheMatchesAndGivesTheKeysBack) {
    HttpServer origin([](const HttpServer::Request& request) {
        return request.target == "/" ? page(kFindPage) : HttpServer::Response{};
    });
    auto app = start_app({.origin = origin.origin()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/ready")) << app->stderr_text();
    Fixture::activate(*window);

    // The page takes Ctrl+F for itself the first time.
    x11::key("ctrl+f");
    ASSERT_TRUE(origin.wait_for_request("/own-search")) << app->stderr_text();
    x11::key("ctrl+f");
    ASSERT_TRUE(app->wait_for_stderr("window `main`: find bar open")) << app->stderr_text();
    // First and last occurrence being the same means that the bar opened once, so the first
    // Ctrl+F, which the page kept, did not open it as well.
    EXPECT_EQ(app->stderr_text().find("find bar open"), app->stderr_text().rfind("find bar open"));
    x11::type_text("apple");
    EXPECT_TRUE(app->wait_for_stderr("window `main`: find `apple`: 3 matches"))
        << app->stderr_text();

    // Requests pile up over the test and places are visited again, so a visit is told from an
    // earlier one by its number: at("1", 2) holds only when the second match has been reached
    // twice.
    const auto at = [&](const std::string& place, size_t times = 1) {
        return x11::eventually([&] {
            const auto requests = origin.requests();
            return static_cast<size_t>(
                       std::count_if(requests.begin(), requests.end(),
                                     [&](auto& r) { return r.target == "/at?" + place; })) >= times;
        });
    };
    // Typing leaves the walk at the first match, place 0. The keys that follow take it to 1, 2,
    // back to 1, on to 2 and back to 1, which gives the counts expected below.
    x11::key("Return");
    EXPECT_TRUE(at("1")) << app->stderr_text();
    x11::key("Return");
    EXPECT_TRUE(at("2")) << app->stderr_text();
    x11::key("shift+Return");
    EXPECT_TRUE(at("1", 2)) << app->stderr_text();
    x11::key("ctrl+g");
    EXPECT_TRUE(at("2", 2)) << app->stderr_text();
    x11::key("shift+ctrl+g");
    EXPECT_TRUE(at("1", 3)) << app->stderr_text();

    // Escape closes it; the next key is the page's.
    x11::key("Escape");
    EXPECT_TRUE(app->wait_for_stderr("window `main`: find bar closed")) << app->stderr_text();
    // Sent only after the bar is reported closed; until then the letter would go into the search
    // text.
    x11::key("z");
    EXPECT_TRUE(origin.wait_for_request("/key?z")) << app->stderr_text();
}

TEST(WebApps, AltLeftAndAltRightGoBackAndForward) {
    HttpServer origin([](const HttpServer::Request& request) {
        const std::string name = request.target == "/" ? "a" : "b";
        if (request.target != "/" && request.target != "/b")
            return HttpServer::Response{};
        // pageshow also fires when the engine restores a page from its back/forward cache, where
        // load does not. The random query makes each report a new address, so no cached answer can
        // take its place.
        return page(
            "<!doctype html><body style='margin:0'><a href='/b' style='display:block;"
            "height:300px;font-size:30px'>next</a><script>"
            "addEventListener('pageshow', () => fetch('/shown-" +
            name + "?' + Math.random()))</script></body>");
    });
    auto app = start_app({.origin = origin.origin()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    // Matches up to the question mark, since a random number follows it, and counts because going
    // back shows a page for the second time.
    const auto shown = [&](const std::string& name, size_t times) {
        return x11::eventually([&] {
            const auto requests = origin.requests();
            return static_cast<size_t>(
                       std::count_if(requests.begin(), requests.end(), [&](auto& r) {
                           return r.target.starts_with("/shown-" + name + "?");
                       })) >= times;
        });
    };
    ASSERT_TRUE(shown("a", 1)) << app->stderr_text();
    Fixture::activate(*window);
    const auto g = x11::geometry(*window);
    // The link is 300 pixels high, so this point lies on it whatever the height of the menu bar.
    x11::click(g.x + 100, g.y + 150);
    ASSERT_TRUE(shown("b", 1)) << app->stderr_text();
    x11::key("alt+Left");
    EXPECT_TRUE(shown("a", 2)) << app->stderr_text();
    x11::key("alt+Right");
    EXPECT_TRUE(shown("b", 2)) << app->stderr_text();
}

// The Help menu's item (F1): the origin's help page in the default browser,
// or the about panel without one.
TEST(WebApps, TheHelpItemOpensTheHelpPageOrWithoutOneTheAboutPanel) {
    for (const bool has_help : {true, false}) {
        SCOPED_TRACE(has_help ? "with a help page" : "without one");
        // Each round has its own home, server and program, so the list of opened addresses starts
        // empty and the first round cannot affect the second.
        DesktopHome home;
        HttpServer origin([has_help](const HttpServer::Request& request) {
            if (request.target == "/" || (has_help && request.target == "/help"))
                return page("<!doctype html><title>Lumevarde</title><p>app</p>");
            return HttpServer::Response{.status = 404};
        });
        auto app = start_app({.origin = origin.origin(), .env = home.env()});
        auto window = x11::wait_for_window(app->pid(), "Lumevarde");
        ASSERT_TRUE(window) << app->stderr_text();
        ASSERT_TRUE(origin.wait_for_request("/")) << app->stderr_text();
        Fixture::activate(*window);
        x11::key("F1");
        // Shows that the key reached the menu, which tells a lost key press from a wrong answer to
        // it.
        ASSERT_TRUE(app->wait_for_stderr("menu event `help`")) << app->stderr_text();
        if (has_help) {
            EXPECT_TRUE(x11::eventually([&] {
                return home.opened() == std::vector<std::string>{origin.origin() + "/help"};
            })) << app->stderr_text();
        } else {
            EXPECT_TRUE(x11::wait_for_window(app->pid(), "About Lumevarde")) << app->stderr_text();
            // Checked after the panel has appeared, when the shell has already settled on it
            // instead of the browser.
            EXPECT_TRUE(home.opened().empty());
        }
    }
}

}  // namespace
}  // namespace lv::test
