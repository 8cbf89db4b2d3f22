// The web application's pages get what a browser tab gives them, the
// desktop's way: downloads that never lose or corrupt a file, notifications
// on the desktop's notification server, the print dialog, prompts for the
// devices they ask for, and spelling in the user's language.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/launcher_entry_listener.h"
#include "tests/support/notification_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// getenv gives null for an unset variable and a std::string can't be built from null, so that case
// becomes an empty address.
std::string bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

// The user's folders for one test: Downloads set in user-dirs.dirs, as on a
// desktop, and data kept apart from every other test.
struct UserFolders {
    // Stays the first member: downloads and opened are built from it, and members are initialised
    // in the order they are declared.
    TempDir root{"lv_user"};
    fs::path downloads = root / "Downloads";

    // What the user's default applications were asked to open.
    fs::path opened = root / "opened.txt";

    // The folders, settings and opener are all on disk once this returns, so a test builds its
    // UserFolders before it starts the application with env().
    UserFolders() {
        fs::create_directories(downloads);
        fs::create_directories(root / "config");
        write_file(root / "config" / "user-dirs.dirs",
                   "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
        // A default application for CSV files and folders that only writes
        // down what it was given.
        const auto script = root / "record";
        // Appends one line for each call, so a second opening doesn't wipe out the first. The path
        // stands in single quotes for the shell.
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
        // Without the execute bit the desktop entry's Exec line could not run the script.
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(root / "data" / "applications");
        // %f is replaced by a single path, which the script sees as $1. inode/directory is the
        // MIME type under which folders are opened.
        write_file(root / "data" / "applications" / "lv-test-opener.desktop",
                   "[Desktop Entry]\nType=Application\nName=Stand-in opener\nExec=" +
                       script.string() + " %f\nMimeType=text/csv;inode/directory;\n");
        // The entry is named here by its file name under applications, so the two have to change
        // together.
        write_file(root / "config" / "mimeapps.list",
                   "[Default Applications]\ntext/csv=lv-test-opener.desktop\n"
                   "inode/directory=lv-test-opener.desktop\n");
    }
    // The XDG variables are set as well as HOME because a value inherited from the session would
    // take precedence over the default below HOME.
    std::map<std::string, std::string> env() const {
        return {{"HOME", root.path().string()},
                {"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"XDG_CACHE_HOME", (root / "cache").string()}};
    }
    // Lists whatever is in the folder, partial files included, so comparing the result with an
    // exact set also shows that nothing was left behind. A set makes the order of the directory
    // irrelevant.
    std::set<std::string> downloaded() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(downloads))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// The brackets show where a name starts and ends, since names such as "report (1).csv" contain
// spaces.
std::string listing(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names)
        out += "[" + n + "] ";
    return out;
}

// A page that starts a download in a hidden frame for each of `paths`.
std::string download_page(const std::vector<std::string>& paths) {
    std::string page = "<!doctype html><body><script>\n";
    for (const auto& path : paths) {
        // The braces give each frame its own `f`, so the const can be declared once per path. The
        // path goes into a single-quoted script string as it is and must not contain a quote or a
        // backslash.
        page +=
            "{ const f = document.createElement('iframe'); f.style.display = 'none'; f.src = '" +
            path + "'; document.body.append(f) }\n";
    }
    // Requested after all frames have been added. It tells a test that the script ran to its end,
    // not that a download has begun or finished.
    return page + "fetch('/ready')</script></body>";
}

// The application's origin, whose page moves the window on to `other`'s.
HttpServer leaving_for(const HttpServer& other) {
    // The address is copied into the handler when the server is made, so `other` must already be
    // running by then. Whatever path is asked for gets the same redirecting page.
    return HttpServer([target = other.origin() + "/"](const HttpServer::Request&) {
        return HttpServer::Response{.body = "<script>location.href = '" + target + "'</script>"};
    });
}

// The disposition is sent just as given, so a test can pass encoded or misleading names. The
// caller may still alter the response, for example to cut it short.
HttpServer::Response attachment(const std::string& disposition, std::string body) {
    HttpServer::Response r;
    r.content_type = "application/octet-stream";
    r.headers["Content-Disposition"] = disposition;
    r.body = std::move(body);
    return r;
}

// The user's own report.csv already holds the plain name, so two downloads of that name have to
// become (1) and (2), while a third breaks off midway and must leave no file.
TEST(Downloads, NeverReplaceAFileGiveEachItsOwnNameAndLeaveNothingOfAFailedOne) {
    UserFolders user;
    write_file(user.downloads / "report.csv", "the user's own report");
    // On the bus before the application starts, as is the dock listener below, so that the
    // earliest messages are caught too.
    NotificationServer notifications(bus_address());
    HttpServer origin([](const HttpServer::Request& request) {
        if (request.target == "/")
            return HttpServer::Response{.body = download_page({"/one", "/two", "/broken"})};
        if (request.target == "/one")
            return attachment("attachment; filename=\"report.csv\"", "one");
        if (request.target == "/two")
            return attachment("attachment; filename=\"report.csv\"", "two");
        if (request.target == "/broken") {
            // The body is 1,048,576 bytes long, of which 300,000 are sent, so the download fails
            // after data has already arrived.
            auto r = attachment("attachment; filename=\"broken.bin\"", std::string(1 << 20, 'x'));
            r.send_only = 300000;  // then the connection drops
            return r;
        }
        // This also answers /ready. The test only waits for that request to arrive, so its status
        // doesn't matter.
        return HttpServer::Response{.status = 404};
    });
    LauncherEntryListener dock(bus_address());
    auto app = start_app({.origin = origin.origin(), .env = user.env()});
    ASSERT_TRUE(origin.wait_for_request("/ready")) << app->stderr_text();

    const std::set<std::string> expected = {"report.csv", "report (1).csv", "report (2).csv"};
    EXPECT_TRUE(x11::eventually([&] { return user.downloaded() == expected; }, 60s))
        << listing(user.downloaded()) << app->stderr_text();
    EXPECT_TRUE(app->wait_for_stderr("download of " + origin.origin() + "/broken failed"))
        << app->stderr_text();
    // Looked at again once the failure is logged: the first check could have passed before the
    // broken download had put anything in the folder.
    EXPECT_TRUE(x11::eventually([&] { return user.downloaded() == expected; }))
        << listing(user.downloaded());
    EXPECT_EQ(read_file(user.downloads / "report.csv"), "the user's own report");
    // The downloads run side by side, so either may get (1). Comparing the contents as a set
    // accepts both outcomes but not a lost or doubled body.
    const std::set<std::string> bodies = {read_file(user.downloads / "report (1).csv"),
                                          read_file(user.downloads / "report (2).csv")};
    EXPECT_EQ(bodies, (std::set<std::string>{"one", "two"}));

    // The user hears of each: two saved, one failed.
    std::set<std::string> summaries;
    // Notifications are counted from 1 and may come in any order, hence the set of summaries. The
    // assertion has to stop the test, as `n` is dereferenced right after it.
    for (size_t i = 1; i <= 3; ++i) {
        auto n = notifications.wait_for_notification(i);
        ASSERT_TRUE(n) << app->stderr_text();
        summaries.insert(n->summary);
        if (n->summary == "report (1).csv downloaded") {
            EXPECT_EQ(n->body, (user.downloads / "report (1).csv").string());
            EXPECT_NE(std::find(n->actions.begin(), n->actions.end(), "Show in Folder"),
                      n->actions.end());
        }
    }
    EXPECT_EQ(summaries,
              (std::set<std::string>{"report (1).csv downloaded", "report (2).csv downloaded",
                                     "broken.bin was not downloaded"}));

    // The dock showed the progress while they ran, and shows none now.
    bool shown = false;
    bool gone = false;
    // Walks through the updates until progress has been visible and then hidden. A hidden state
    // before the first visible one doesn't count: false, true, true, false ends at the fourth. If
    // no further update comes, the assertion ends the loop.
    for (size_t i = 1; !gone; ++i) {
        const auto update = dock.wait_for_update(i);
        ASSERT_TRUE(update) << "progress shown: " << shown;
        shown = shown || update->properties["progress-visible"] == true;
        gone = shown && update->properties["progress-visible"] == false;
    }

    // The notification's actions open the file and show its folder (with no
    // file manager on the bus, by opening the folder).
    const auto saved = notifications.notifications();
    // Found by its summary, since its position among the three depends on which download ended
    // first.
    const auto report = std::find_if(saved.begin(), saved.end(), [](const auto& n) {
        return n.summary == "report (1).csv downloaded";
    });
    ASSERT_NE(report, saved.end());
    // These are the keys of the actions, not the labels shown to the user such as "Show in
    // Folder".
    notifications.activate(report->id, "open");
    notifications.activate(report->id, "show");
    const std::string file = (user.downloads / "report (1).csv").string();
    const std::set<std::string> both = {file, user.downloads.string()};
    EXPECT_TRUE(x11::eventually([&] {
        // Opened afresh on each attempt to read from the start. While the file doesn't exist yet
        // the loop reads no lines and the wait goes on. The set ignores which opener wrote first.
        std::ifstream in(user.opened);
        std::set<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.insert(line);
        return lines == both;
    })) << (fs::exists(user.opened) ? read_file(user.opened) : "") << app->stderr_text();
}

TEST(Downloads, HostileNamesLandSafelyInsideDownloads) {
    UserFolders user;
    // Far beyond the 255 bytes that common Linux file systems allow for one name, so the download
    // can only be saved if the name is shortened.
    const std::string long_name(10000, 'a');
    HttpServer origin([&](const HttpServer::Request& request) {
        if (request.target == "/")
            return HttpServer::Response{.body = download_page({"/up", "/hidden", "/long"})};
        if (request.target == "/up")
            return attachment("attachment; filename=\"../../.bashrc\"", "up");
        if (request.target == "/hidden")
            return attachment("attachment; filename=\".hidden\"", "hidden");
        // The filename* form is percent-encoded: %07 decodes to a bell character and %0A to a line
        // break, neither of which may end up in the saved name.
        if (request.target == "/long")
            return attachment("attachment; filename*=UTF-8''" + long_name + "%07%0A.txt", "long");
        return HttpServer::Response{.status = 404};
    });
    auto app = start_app({.origin = origin.origin(), .env = user.env()});
    ASSERT_TRUE(origin.wait_for_request("/ready")) << app->stderr_text();
    // Waits for three finished files, as the checks below would otherwise run on partial names or
    // on too few of them.
    ASSERT_TRUE(x11::eventually(
        [&] {
            const auto names = user.downloaded();
            return names.size() == 3 && std::none_of(names.begin(), names.end(),
                                                     [](auto& n) { return n.ends_with(".part"); });
        },
        60s))
        << listing(user.downloaded()) << app->stderr_text();
    for (const auto& name : user.downloaded()) {
        EXPECT_FALSE(name.starts_with(".")) << name;
        EXPECT_LE(name.size(), 200u) << name;
        // The unsigned type matters: as signed chars, the bytes of UTF-8 letters beyond ASCII
        // would be negative and count as below 0x20.
        EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](unsigned char c) {
            return c < 0x20 || c == '/';
        })) << name;
    }
    // From root/Downloads, one ".." leads to root and two lead to its parent, so both places are
    // checked for a file that climbed out.
    EXPECT_FALSE(fs::exists(user.root / ".bashrc"));
    EXPECT_FALSE(fs::exists(user.root.path().parent_path() / ".bashrc"));
}

TEST(Downloads, BytesArriveUnderThePartialNameAndAKilledShellLeavesNoneUnderTheFinalName) {
    UserFolders user;
    HttpServer origin([](const HttpServer::Request& request) {
        if (request.target == "/")
            return HttpServer::Response{.body = download_page({"/big"})};
        auto r = attachment("attachment; filename=\"big.iso\"", std::string(4 << 20, 'x'));
        // Sends 1,048,576 of 4,194,304 bytes and then holds the connection, so the download stays
        // unfinished for as long as the test looks at it.
        r.send_only = 1 << 20;
        r.hold = true;
        return r;
    });
    auto app = start_app({.origin = origin.origin(), .env = user.env()});
    ASSERT_TRUE(origin.wait_for_request("/big")) << app->stderr_text();
    ASSERT_TRUE(app->wait_for_stderr("downloading " + origin.origin() + "/big"))
        << app->stderr_text();
    // The bytes arrive under the partial name (the engine writes them to a
    // file of its own beside it, "big.iso.part.wkdownload"), and only there.
    ASSERT_TRUE(x11::eventually([&] {
        // Waits for a file with content, since an empty folder would pass the name check below
        // without proving anything.
        for (const auto& entry : fs::directory_iterator(user.downloads)) {
            if (entry.file_size() > 0)
                return true;
        }
        return false;
    })) << listing(user.downloaded());
    for (const auto& name : user.downloaded())
        EXPECT_TRUE(name.starts_with("big.iso.part")) << listing(user.downloaded());
    // SIGKILL can't be caught, so no cleanup in the shell runs and the folder shows what a crash
    // would leave.
    app->kill(SIGKILL);
    ASSERT_TRUE(x11::eventually([&] { return !app->running(); }));
    // The engine's network process outlives the shell for a moment and may
    // remove the partial file itself; either way nothing has the final name.
    const auto names = user.downloaded();
    EXPECT_FALSE(names.contains("big.iso")) << listing(names) << app->stderr_text();
    for (const auto& name : names)
        EXPECT_TRUE(name.starts_with("big.iso.part")) << listing(names);
}

// The page tells the test what happened through the paths it requests. The second notification is
// created only once the first is shown, so their order is fixed, and both share a tag.
const char* const kNotifyingPage = R"html(<!doctype html><body><script>
  const report = (path) => fetch(path).catch(() => {})
  report('/permission?' + Notification.permission)
  const first = new Notification('Hello', { body: 'World', tag: 'greeting' })
  first.onerror = () => report('/error')
  first.onshow = () => {
    const second = new Notification('Hello again', { body: 'Still here', tag: 'greeting' })
    second.onclick = () => report('/clicked')
    second.onclose = () => report('/closed')
  }
</script></body>)html";

TEST(Notifications, TheAppsOwnOriginNotifiesTheDesktopAndAClickBringsItsWindowBack) {
    UserFolders user;
    NotificationServer server(bus_address());
    HttpServer origin([](const HttpServer::Request& request) {
        return HttpServer::Response{.body = request.target == "/" ? kNotifyingPage : ""};
    });
    auto app = start_app({.origin = origin.origin(), .env = user.env()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/permission?granted")) << app->stderr_text();

    const auto first = server.wait_for_notification(1);
    ASSERT_TRUE(first) << app->stderr_text();
    EXPECT_EQ(first->summary, "Hello");
    EXPECT_EQ(first->body, "World");
    EXPECT_EQ(first->app_name, "Lumevarde");
    EXPECT_EQ(first->app_icon, "lumevarde");
    // The same tag replaces it.
    const auto second = server.wait_for_notification(2);
    ASSERT_TRUE(second) << app->stderr_text();
    EXPECT_EQ(second->summary, "Hello again");
    EXPECT_EQ(second->replaces_id, first->id);
    EXPECT_EQ(second->id, first->id);

    // Minimised first and confirmed, so that the window's return can be put down to the click.
    x11::minimize(*window);
    ASSERT_TRUE(x11::eventually([&] { return x11::is_minimized(*window); }));
    // "default" is the key that desktop notifications use for a click on the notification itself.
    server.activate(second->id, "default", "token-of-the-server");
    EXPECT_TRUE(origin.wait_for_request("/clicked")) << app->stderr_text();
    EXPECT_TRUE(x11::eventually([&] { return !x11::is_minimized(*window); })) << app->stderr_text();
    server.close(second->id);
    EXPECT_TRUE(origin.wait_for_request("/closed")) << app->stderr_text();
}

TEST(Notifications, AreRefusedToOtherOriginsAndFailWithoutAServer) {
    UserFolders user;
    HttpServer page([](const HttpServer::Request& request) {
        return HttpServer::Response{.body = request.target == "/" ? kNotifyingPage : ""};
    });
    {
        // No notification server on the bus.
        auto app = start_app({.origin = page.origin(), .env = user.env()});
        EXPECT_TRUE(page.wait_for_request("/error")) << app->stderr_text();
        // The page is at home on its own origin here, yet it must not be told "granted" while
        // nothing can show a notification.
        const auto requests = page.requests();
        EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                                 [](auto& r) { return r.target == "/permission?granted"; }));
        EXPECT_TRUE(app->wait_for_stderr("no notification server on the session bus"));
    }
    // With a server now present, an error in the second run can't come from the lack of one.
    NotificationServer server(bus_address());
    // The window has moved on from the application's origin to another one.
    HttpServer trusted = leaving_for(page);
    auto app = start_app({.origin = trusted.origin(), .env = user.env()});
    // `page` serves both runs and keeps its requests, so the first run's /error is still counted
    // and the second makes two.
    EXPECT_TRUE(x11::eventually([&] {
        const auto requests = page.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](auto& r) { return r.target == "/error"; }) == 2;
    })) << app->stderr_text();
    for (const auto& n : server.notifications())
        ADD_FAILURE() << "a notification reached the server: " << n.summary << "\n"
                      << app->stderr_text();
}

TEST(Printing, TheAppsPagesOpenThePrintDialog) {
    UserFolders user;
    HttpServer origin([](const HttpServer::Request& request) {
        // /printed is requested after print() in the same callback, so it arrives only once that
        // call has returned.
        return HttpServer::Response{
            .body = request.target == "/"
                        ? "<!doctype html><p>Invoice</p><script>"
                          "setTimeout(() => { window.print(); fetch('/printed') })"
                          "</script>"
                        : ""};
    });
    auto app = start_app({.origin = origin.origin(), .env = user.env()});
    ASSERT_TRUE(origin.wait_for_request("/printed")) << app->stderr_text();
    EXPECT_TRUE(x11::wait_for_window(app->pid(), "Print")) << app->stderr_text();
}

// Location, since the camera and microphone have no device under Xvfb and
// the engine refuses them before it asks; the prompts treat every kind alike.
const char* const kLocationPage = R"html(<!doctype html><body><script>
  navigator.geolocation.getCurrentPosition(
    () => fetch('/allowed'), (e) => fetch('/denied?' + e.code))
</script></body>)html";

TEST(Permissions, TheAppsOriginAsksOnceAndTheAnswerIsKeptUntilBrowsingDataIsCleared) {
    UserFolders user;
    // Shared by the three runs below, so that each finds the data folder the one before it left.
    const auto identifier = unique_identifier();
    HttpServer origin([](const HttpServer::Request& request) {
        HttpServer::Response r;
        if (request.target == "/" || request.target == "/granted/")
            r.body = kLocationPage;
        if (request.target == "/granted/clear")
            r.body =
                "<script>window.__SHELL_INTERNALS__.invoke("
                "'plugin:webview|clear_all_browsing_data').then(() => fetch('/cleared'))"
                "</script>";
        return r;
    });
    {
        auto app =
            start_app({.origin = origin.origin(), .identifier = identifier, .env = user.env()});
        auto prompt = x11::wait_for_window(app->pid(), "Permission request");
        ASSERT_TRUE(prompt) << app->stderr_text();
        x11::activate(*prompt);
        // The key press goes to the active window, so the prompt must have the focus before it is
        // sent.
        ASSERT_TRUE(x11::eventually([&] { return x11::active_window() == *prompt; }));
        x11::key("alt+b");
        // Code 1 is the geolocation API's "permission denied", as opposed to 2 for no position and
        // 3 for a timeout.
        EXPECT_TRUE(origin.wait_for_request("/denied?1")) << app->stderr_text();
    }
    const auto kept = fs::path(user.root / "data" / identifier / "permissions.json");
    ASSERT_TRUE(fs::exists(kept));
    // Exactly 0600: the comparison fails if group or others get any access.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    {
        // A restart asks nothing: the answer is kept.
        auto app = start_app({.origin = origin.origin(),
                              .main_url = origin.origin() + "/granted/",
                              .identifier = identifier,
                              .env = user.env()});
        EXPECT_TRUE(app->wait_for_stderr("kept answer: location denied to " + origin.origin()))
            << app->stderr_text();
        // Proving an absence means waiting the whole time, hence the short limit. The log line
        // above shows that the request has already been answered.
        EXPECT_FALSE(x11::wait_for_window(app->pid(), "Permission request", 2s));
    }
    {
        auto app = start_app({.origin = origin.origin(),
                              .main_url = origin.origin() + "/granted/clear",
                              .identifier = identifier,
                              .env = user.env()});
        EXPECT_TRUE(origin.wait_for_request("/cleared")) << app->stderr_text();
        // Polled, so the file may disappear slightly after the page hears that clearing is done.
        EXPECT_TRUE(x11::eventually([&] { return !fs::exists(kept); }));
    }
}

TEST(Permissions, OtherOriginsAreDeniedWithoutAPrompt) {
    UserFolders user;
    HttpServer other([](const HttpServer::Request& request) {
        return HttpServer::Response{.body = request.target == "/" ? kLocationPage : ""};
    });
    // The application trusts this server's origin, but the page that asks for the location comes
    // from `other`.
    HttpServer trusted = leaving_for(other);
    auto app = start_app({.origin = trusted.origin(), .env = user.env()});
    EXPECT_TRUE(app->wait_for_stderr("denied location to " + other.origin())) << app->stderr_text();
    EXPECT_FALSE(x11::wait_for_window(app->pid(), "Permission request", 2s));
}

TEST(Spelling, IsCheckedInTheLanguageOfTheUsersLocale) {
    UserFolders user;
    auto env = user.env();
    // gettext prefers LANGUAGE to LC_ALL, so a value from the tester's session could override the
    // German locale set next.
    env["LANGUAGE"] = "";
    env["LC_ALL"] = "de_DE.UTF-8";
    auto app = start_app({.env = env});
    EXPECT_TRUE(app->wait_for_stderr("spell checking in de_DE")) << app->stderr_text();
}

}  // namespace
}  // namespace lv::test
