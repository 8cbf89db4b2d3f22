// Website data on the real program: cookies and storage of the web origin
// survive a quit and a restart like a browser profile, in the application's
// XDG directories; and the main window recovers when the process that runs
// its page dies or hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "bridge/page_hub.h"
#include "config/config.h"
#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/image.h"
#include "tests/support/in_process.h"
#include "tests/support/main_thread.h"
#include "tests/support/process_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Where the `n`th (from 1) `needle` in `text` starts.
size_t nth_position(const std::string& text, const std::string& needle, int n) {
    size_t at = text.find(needle);
    while (at != std::string::npos && --n > 0)
        at = text.find(needle, at + 1);
    return at;
}

// A user's home of its own for one test: the same directories for every run
// of the program in the test.
struct Profile {
    TempDir root{"lv_profile"};
    fs::path data_dir(const std::string& identifier) const { return root / "data" / identifier; }
    fs::path cache_dir(const std::string& identifier) const { return root / "cache" / identifier; }
    std::map<std::string, std::string> env() const {
        return {{"HOME", (root / "home").string()},
                {"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"XDG_CACHE_HOME", (root / "cache").string()}};
    }
};

// The origin's page keeps a sign-in the way web applications do: a cookie
// with a lifetime, beside a session cookie, a value in localStorage and one
// in IndexedDB. Each load first reports what it finds, then stores, then
// goes on to NEXT when set.
const char* kProfilePage = R"(<!doctype html><meta charset="utf-8"><title>origin</title><script>
const NEXT = 'NEXT_URL'
const db = () => new Promise((resolve, reject) => {
  const r = indexedDB.open('profile', 1)
  r.onupgradeneeded = () => r.result.createObjectStore('kv')
  r.onsuccess = () => resolve(r.result)
  r.onerror = () => reject(r.error)
})
const idb = async (mode, op) => {
  const d = await db()
  return new Promise((resolve, reject) => {
    const t = d.transaction('kv', mode)
    const q = op(t.objectStore('kv'))
    t.oncomplete = () => resolve(q.result)
    t.onerror = () => reject(t.error)
  })
}
;(async () => {
  const seen = {
    localStorage: localStorage.getItem('kept'),
    indexedDB: (await idb('readonly', (s) => s.get('kept'))) ?? null,
    cookie: document.cookie
  }
  await fetch('/seen', { method: 'POST', body: JSON.stringify(seen) })
  document.cookie = 'signin=kept; max-age=86400; path=/'
  document.cookie = 'visit=session; path=/'
  localStorage.setItem('kept', 'local value')
  await idb('readwrite', (s) => s.put('indexed value', 'kept'))
  await fetch('/stored', { method: 'POST' })
  if (NEXT) location.replace(NEXT)
})().catch((e) => fetch('/failed', { method: 'POST', body: String(e) }))
</script>)";

// Serves kProfilePage at "/"; the first load goes on to `first_next`.
class ProfileOrigin {
  public:
    explicit ProfileOrigin(std::string first_next = {})
        : m_server([this, first_next](const HttpServer::Request& r) {
              HttpServer::Response response;
              if (r.target == "/") {
                  std::string page = kProfilePage;
                  const bool first = m_pages++ == 0;
                  page.replace(page.find("NEXT_URL"), 8, first ? first_next : "");
                  response.body = page;
              }
              return response;
          }) {}

    HttpServer& server() { return m_server; }
    std::string origin() const { return m_server.origin(); }

    // The `n`th (from 1) request for `target`, once it has come.
    std::optional<HttpServer::Request> nth(const std::string& target, size_t n) {
        std::optional<HttpServer::Request> found;
        x11::eventually(
            [&] {
                size_t seen = 0;
                for (auto& r : m_server.requests()) {
                    if (r.target == target && ++seen == n) {
                        found = r;
                        return true;
                    }
                }
                return false;
            },
            60s);
        return found;
    }

  private:
    std::atomic<int> m_pages{0};
    HttpServer m_server;
};

std::string cookie_of(const HttpServer::Request& r) {
    auto it = r.headers.find("cookie");
    return it == r.headers.end() ? "" : it->second;
}

fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

// What a later run finds: the lasting cookie goes with the request for the
// page, the session cookie does not; both stores hold their values.
void expect_kept(ProfileOrigin& origin) {
    const auto page = origin.nth("/", 2);
    ASSERT_TRUE(page);
    EXPECT_NE(cookie_of(*page).find("signin=kept"), std::string::npos) << cookie_of(*page);
    EXPECT_EQ(cookie_of(*page).find("visit="), std::string::npos) << cookie_of(*page);
    const auto seen = origin.nth("/seen", 2);
    ASSERT_TRUE(seen);
    const auto found = Json::parse(seen->body);
    EXPECT_EQ(found["localStorage"], "local value");
    EXPECT_EQ(found["indexedDB"], "indexed value");
    EXPECT_EQ(found["cookie"], "signin=kept");
    for (const auto& r : origin.server().requests())
        EXPECT_NE(r.target, "/failed") << r.body;
}

TEST(WebData, CookiesAndStorageSurviveAQuitInPrivateXdgDirectories) {
    Profile profile;
    ProfileOrigin origin;
    const std::string id = unique_identifier();
    {
        auto first = start_app({.origin = origin.origin(), .identifier = id, .env = profile.env()});
        const auto seen = origin.nth("/seen", 1);
        ASSERT_TRUE(seen) << first->stderr_text();
        EXPECT_EQ(Json::parse(seen->body)["localStorage"], nullptr);
        EXPECT_EQ(cookie_of(*origin.nth("/", 1)), "");
        ASSERT_TRUE(origin.nth("/stored", 1)) << first->stderr_text();

        // A second launch hands off to the first and ends before it makes a
        // web context of its own: it never opens the website data.
        auto second = start_app({.origin = origin.origin(),
                                 .identifier = id,
                                 .args = {"--from-second-launch"},
                                 .env = profile.env()});
        EXPECT_EQ(second->wait(), 0);
        EXPECT_EQ(second->stderr_text().find("website data in"), std::string::npos)
            << second->stderr_text();

        EXPECT_NE(first->stderr_text().find("website data in " + profile.data_dir(id).string() +
                                            ", caches in " + profile.cache_dir(id).string()),
                  std::string::npos)
            << first->stderr_text();
        first->kill(SIGTERM);
        EXPECT_EQ(first->wait(), 128 + SIGTERM);
        // The engine's storage process writes what it still holds once the
        // program is gone, and then ends by itself, as after any quit; the
        // test must not end it first when it cleans up the program's group.
        EXPECT_TRUE(
            x11::eventually([&] { return living_group_members(first->pid()).empty(); }, 60s))
            << living_group_members(first->pid()).size() << " processes of the first run left";
    }
    // Cookies are credentials: only the user may enter the directories.
    EXPECT_EQ(mode_of(profile.data_dir(id)), fs::perms::owner_all);
    EXPECT_EQ(mode_of(profile.cache_dir(id)), fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(profile.data_dir(id) / "cookies.sqlite"));

    auto again = start_app({.origin = origin.origin(), .identifier = id, .env = profile.env()});
    expect_kept(origin);
}

// Processes of the program with this identifier; a restarted instance is no
// child of the test.
std::vector<pid_t> instances_of(const std::string& identifier) {
    std::vector<pid_t> out;
    const std::string wanted = "LV_TEST_IDENTIFIER=" + identifier;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (!comm.starts_with("lumevarde"))
            continue;
        std::ifstream env(entry.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(env, var, '\0');) {
            if (var == wanted)
                out.push_back(std::stoi(name));
        }
    }
    return out;
}

// Waits until process `pid`, which need not be a child, has ended.
bool wait_for_end(pid_t pid, std::chrono::milliseconds deadline) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const bool ended = poll(&p, 1, static_cast<int>(deadline.count())) == 1;
    close(fd);
    return ended;
}

TEST(WebData, CookiesAndStorageSurviveARestartThroughTheProcessCommand) {
    Profile profile;
    const auto assets = profile.root / "assets";
    fs::create_directories(assets);
    // A local page of the shell may restart it; the origin's page goes there
    // once it has stored its values.
    write_file(assets / "restart.html",
               "<script>window.__SHELL_INTERNALS__.invoke('plugin:process|restart')</script>");
    ProfileOrigin origin("shell://localhost/restart.html");
    const std::string id = unique_identifier();
    auto app = start_app({.origin = origin.origin(),
                          .assets_dir = assets.string(),
                          .identifier = id,
                          .env = profile.env()});
    ASSERT_TRUE(origin.nth("/stored", 1)) << app->stderr_text();
    EXPECT_EQ(app->wait(), 0) << app->stderr_text();

    // The new instance loads the origin again, with the same profile.
    expect_kept(origin);
    const auto instances = instances_of(id);
    EXPECT_EQ(instances.size(), 1u);
    for (const pid_t pid : instances) {
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(wait_for_end(pid, 30s)) << pid;
    }
}

// --- Web process ends ---------------------------------------------------------

// The engine's web processes of the shell `pid` that still run.
std::set<pid_t> web_processes_of(pid_t parent) {
    std::set<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid ...
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
            continue;
        if (ppid == parent && comm.starts_with("WebKitWebProces") && state != 'Z')
            out.insert(std::stoi(name));
    }
    return out;
}

// Kills (as the out-of-memory killer does) the web processes of `app` that it
// has not killed before, once there is one.
void kill_web_process(AppProcess& app, std::set<pid_t>& killed) {
    std::set<pid_t> fresh;
    ASSERT_TRUE(x11::eventually(
        [&] {
            fresh.clear();
            for (pid_t pid : web_processes_of(app->pid())) {
                if (!killed.contains(pid))
                    fresh.insert(pid);
            }
            return !fresh.empty();
        },
        30s))
        << app->stderr_text();
    for (pid_t pid : fresh) {
        ::kill(pid, SIGKILL);
        killed.insert(pid);
    }
}

size_t requests_for(HttpServer& server, const std::string& target) {
    const auto all = server.requests();
    return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.target == target; });
}

// The recovery page's cyan button on its dark background, on screen; the
// centre of the button when it is there.
std::optional<std::pair<int, int>> recovery_button_on_screen() {
    auto shot = screenshot();
    if (!shot || shot->count(36, 200, 219) < 500 || shot->count(10, 10, 10, 2) < 500000)
        return std::nullopt;
    long sum_x = 0, sum_y = 0, n = 0;
    for (int y = 0; y < shot->height; ++y) {
        for (int x = 0; x < shot->width; ++x) {
            const uint8_t* p = &shot->rgba[(static_cast<size_t>(y) * shot->width + x) * 4];
            if (std::abs(p[0] - 36) <= 8 && std::abs(p[1] - 200) <= 8 &&
                std::abs(p[2] - 219) <= 8) {
                sum_x += x;
                sum_y += y;
                ++n;
            }
        }
    }
    return std::pair{static_cast<int>(sum_x / n), static_cast<int>(sum_y / n)};
}

// Every load of the origin's page asks the bridge for something and reports
// the answer (a remote page is refused every command: that is its answer).
const char* kInvokingPage = R"(<!doctype html><meta charset="utf-8"><title>origin</title><script>
window.__SHELL_INTERNALS__.invoke('plugin:app|version')
  .then((v) => ({ ok: v }), (e) => ({ err: e }))
  .then((r) => fetch('/invoked', { method: 'POST', body: JSON.stringify(r) }))
</script>)";

TEST(WebData, TheMainWindowReloadsAfterItsWebProcessIsKilledAndOffersReloadWhenItKeepsDying) {
    HttpServer origin([](const HttpServer::Request& r) {
        HttpServer::Response response;
        if (r.target == "/")
            response.body = kInvokingPage;
        return response;
    });
    auto app = start_app({.origin = origin.origin()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/invoked")) << app->stderr_text();
    std::set<pid_t> killed;

    // Killed once: the window loads the page again by itself, and the page
    // talks to the bridge as before.
    kill_web_process(app, killed);
    ASSERT_TRUE(app->wait_for_stderr("window `main`: web process ended (crashed) at " +
                                     origin.origin() + "/"))
        << app->stderr_text();
    ASSERT_TRUE(x11::eventually([&] { return requests_for(origin, "/invoked") == 2; }, 60s))
        << app->stderr_text();
    EXPECT_EQ(requests_for(origin, "/"), 2u);
    for (const auto& r : origin.requests()) {
        if (r.target == "/invoked") {
            EXPECT_EQ(Json::parse(r.body),
                      Json::parse(R"({"err":"Command plugin:app|version not allowed by ACL"})"));
        }
    }

    // Killed twice more in a short time: no more reloading by itself; the
    // page says what happened and offers Reload.
    const std::string shown = "window `main`: shows the page for an ended web process";
    const std::string loaded = "window `main` loaded " + origin.origin() + "/";
    for (int kill = 2; kill <= 3; ++kill) {
        SCOPED_TRACE(kill);
        // The engine stops the whole program when a web process dies before
        // it has started up, so each kill waits for the page of the last.
        kill_web_process(app, killed);
        ASSERT_TRUE(x11::eventually(
            [&] {
                const auto text = app->stderr_text();
                return count(text, shown) == kill &&
                       text.find(loaded, nth_position(text, shown, kill)) != std::string::npos;
            },
            30s))
            << app->stderr_text();
    }
    std::optional<std::pair<int, int>> button;
    ASSERT_TRUE(
        x11::eventually([&] { return (button = recovery_button_on_screen()).has_value(); }, 30s))
        << app->stderr_text();
    EXPECT_EQ(requests_for(origin, "/"), 2u);

    x11::activate(*window);
    ASSERT_TRUE(x11::eventually([&] { return x11::active_window() == *window; }));
    x11::click(button->first, button->second);
    EXPECT_TRUE(x11::eventually([&] { return requests_for(origin, "/invoked") == 3; }, 60s))
        << app->stderr_text();
    EXPECT_EQ(requests_for(origin, "/"), 3u);
}

// In the shell inside the test process, whose web processes are children of
// the test: what the bridge held for the page goes with it.
TEST(WebData, TheBridgeForgetsThePageOfAnEndedWebProcess) {
    auto config = config::make_config("http://127.0.0.1:9");
    config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                      "shell://localhost/test.html"};
    Reports reports;
    ShellSetup setup{.config = config, .reports = &reports};
    setup.pages["/test.html"] = html_page(R"(
      invoke('plugin:event|listen', {
        event: 'ping', target: { kind: 'Any' },
        handler: window.__SHELL_INTERNALS__.transformCallback(() => {})
      }).then(() => report('listening'), (e) => report({ error: String(e) }))
    )");
    LogLines log;
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        ASSERT_EQ(reports.next(), Json("listening"));
        // A channel the page was given, and a message too large for a script
        // that the page has not fetched yet.
        std::optional<bridge::Channel> channel;
        const auto before = test::run_on_main([&] {
            channel = shell.pages().channel("main", 7);
            shell.pages().hub().store_channel_data("main",
                                                   bridge::Body::json_text("\"unfetched\""));
            return std::pair{
                shell.events().registry().page_listens("ping", bridge::EventTarget::any()),
                shell.pages().hub().queued_channel_data()};
        });
        ASSERT_TRUE(before);
        EXPECT_EQ(*before, (std::pair{true, size_t{1}}));

        ASSERT_TRUE(x11::eventually([&] { return !web_processes_of(getpid()).empty(); }));
        for (pid_t pid : web_processes_of(getpid()))
            ::kill(pid, SIGKILL);
        ASSERT_TRUE(log.wait_for(
            "window `main`: web process ended (crashed) at shell://localhost/test.html"));

        const auto after = test::run_on_main([&] {
            // The channel of the page that is gone keeps nothing for it.
            channel->send(bridge::Body::json_text("\"" + std::string(10000, 'x') + "\""));
            return std::pair{
                shell.events().registry().page_listens("ping", bridge::EventTarget::any()),
                shell.pages().hub().queued_channel_data()};
        });
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, (std::pair{false, size_t{0}}));
        channel.reset();
    });
}

TEST(WebData, AWebProcessThatStopsAnsweringIsEndedAndReloadIsOffered) {
    HttpServer origin([](const HttpServer::Request& r) {
        HttpServer::Response response;
        if (r.target == "/") {
            response.body =
                "<!doctype html><title>origin</title><body style='background:#fff'><script>"
                "fetch('/hanging').then(() => { for (;;) {} })</script>";
        }
        return response;
    });
    auto app = start_app({.origin = origin.origin()});
    auto window = x11::wait_for_window(app->pid(), "Lumevarde");
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(origin.wait_for_request("/hanging")) << app->stderr_text();
    x11::activate(*window);
    ASSERT_TRUE(x11::eventually([&] { return x11::active_window() == *window; }));
    // A key the page must take makes the engine notice that it does not
    // answer.
    x11::key("space");
    ASSERT_TRUE(app->wait_for_stderr("window `main`: web process does not answer", 60s))
        << app->stderr_text();
    ASSERT_TRUE(app->wait_for_stderr(
        "window `main`: web process ended (stopped answering) at " + origin.origin() + "/", 60s))
        << app->stderr_text();
    EXPECT_TRUE(x11::eventually([&] { return recovery_button_on_screen().has_value(); }, 30s))
        << app->stderr_text();
    // Offered, not done: the page that hung is not loaded again by itself.
    EXPECT_EQ(requests_for(origin, "/"), 1u);
}

}  // namespace
}  // namespace lv::test
