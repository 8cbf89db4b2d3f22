// Launch integration with real processes: second launches handing off over
// the single-instance socket, deep links routed into the main window, xdg-open
// through an installed desktop entry, and process exit and restart from a
// local page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "launch/handoff.h"
#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/paths.h"
#include "tests/support/process_tree.h"
#include "tests/support/x11.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// The diagnostic lines of `text` without their level and time prefix.
std::vector<std::string> messages(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.starts_with("[")) {
            if (auto close = line.find("] "); close != std::string::npos)
                line.erase(0, close + 2);
        }
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// What a page's encodeURIComponent makes of `text`.
std::string encode_uri_component(std::string_view text) {
    static const std::string unreserved = "-_.!~*'()";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || unreserved.find(static_cast<char>(c)) != std::string::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether a socket listens at `path` (the kernel's table of Unix sockets marks
// listening ones), found without connecting, which a listener would take as
// a hand-off.
bool is_listening(const std::string& path) {
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        // Num RefCount Protocol Flags Type St Inode Path
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, socket_path;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> socket_path;
        constexpr unsigned long accepting = 0x10000;
        if (socket_path == path && (std::stoul(flags, nullptr, 16) & accepting))
            return true;
    }
    return false;
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

class Launch : public testing::Test {
  protected:
    void TearDown() override {
        for (int pid : m_kill)
            kill(pid, SIGKILL);
        for (const auto& path : m_remove)
            fs::remove_all(path);
    }

    std::string temp_dir() {
        char name[] = "/tmp/lvlaunchXXXXXX";
        EXPECT_TRUE(mkdtemp(name));
        m_remove.push_back(name);
        return name;
    }

    // The first instance: listening on its socket, its window on the origin.
    AppProcess start_first(const HttpServer& origin, AppOptions options = {}) {
        options.origin = origin.origin();
        auto app = start_app(std::move(options));
        m_remove.push_back(app.socket_path());
        EXPECT_TRUE(app->wait_for_stderr("single_instance listening on " + app.socket_path()))
            << app->stderr_text();
        EXPECT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin() + "/"));
        return app;
    }

    // A later launch of the same application with `args`; its exit status.
    std::optional<int> launch_again(const AppProcess& first, const HttpServer& origin,
                                    std::vector<std::string> args, std::string* err = nullptr) {
        auto second = start_app(
            {.origin = origin.origin(), .identifier = first.identifier, .args = std::move(args)});
        auto status = second->wait();
        if (err)
            *err = second->stderr_text();
        return status;
    }

    std::vector<int> m_kill;
    std::vector<std::string> m_remove;
};

TEST_F(Launch, ASecondLaunchWithADeepLinkExitsZeroAndTheWindowOpensItInFront) {
    HttpServer origin;
    auto first = start_first(origin);
    auto window = x11::wait_for_window(first->pid(), "Lumevarde");
    ASSERT_TRUE(window);
    x11::minimize(*window);
    ASSERT_TRUE(x11::eventually([&] { return x11::is_minimized(*window); }));

    std::string err;
    EXPECT_EQ(launch_again(first, origin, {"lumevarde://projects/42"}, &err), 0);
    // Handed off before any start-up work: not a single diagnostic line.
    EXPECT_EQ(err, "");

    EXPECT_TRUE(origin.wait_for_request("/projects/42"));
    EXPECT_TRUE(first->wait_for_stderr("window `main` loaded " + origin.origin() + "/projects/42"))
        << first->stderr_text();
    EXPECT_TRUE(x11::eventually([&] {
        return !x11::is_minimized(*window) && x11::is_viewable(*window) &&
               x11::active_window() == *window;
    }));
}

TEST_F(Launch, OnlyTheFirstOfTwoDeepLinksIsRouted) {
    HttpServer origin;
    auto first = start_first(origin);
    EXPECT_EQ(launch_again(first, origin, {"--flag", "lumevarde://first", "lumevarde://second"}),
              0);
    // Routing ends with set focus, and so does show_main after it.
    ASSERT_TRUE(x11::eventually(
        [&] { return count(first->stderr_text(), "window `main`: set focus") == 2; }));
    const auto err = first->stderr_text();
    EXPECT_EQ(count(err, "window `main`: navigate "), 1) << err;
    EXPECT_EQ(count(err, "window `main`: navigate " + origin.origin() + "/first\n"), 1);
    EXPECT_EQ(count(err, "/second"), 0);
}

TEST_F(Launch, ASecondLaunchWithoutADeepLinkOnlyBringsTheWindowBack) {
    HttpServer origin;
    auto first = start_first(origin, {.tray_host = true});
    auto window = x11::wait_for_window(first->pid(), "Lumevarde");
    ASSERT_TRUE(window);
    x11::request_close(*window);
    ASSERT_TRUE(x11::eventually([&] { return !x11::is_viewable(*window); }));
    // The close rule's own line may still be on its way through the pipe.
    ASSERT_TRUE(first->wait_for_stderr("window `main`: hide"));
    const auto before = first->stderr_text().size();

    // Arguments that are not deep links, among them one that differs in case.
    EXPECT_EQ(launch_again(first, origin, {"--flag", "LUMEVARDE://x", "https://example.com/"}), 0);
    ASSERT_TRUE(x11::eventually([&] { return x11::is_viewable(*window); }));
    ASSERT_TRUE(x11::eventually(
        [&] { return count(first->stderr_text(), "window `main`: set focus") == 1; }));
    EXPECT_EQ(messages(first->stderr_text().substr(before)),
              (std::vector<std::string>{"window `main`: unminimize", "window `main`: show",
                                        "window `main`: set focus"}));
}

TEST_F(Launch, AStaleSocketFileIsReplaced) {
    HttpServer origin;
    const auto identifier = unique_identifier();
    AppProcess probe{identifier, nullptr};
    const auto path = probe.socket_path();
    m_remove.push_back(path);
    {
        // A socket left behind by an instance that ended without clean-up.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
        ASSERT_EQ(connect_to(path), -1);
    }
    auto first = start_first(origin, {.identifier = identifier});
    EXPECT_EQ(launch_again(first, origin, {"lumevarde://after/stale"}), 0);
    EXPECT_TRUE(first->wait_for_stderr("window `main` loaded " + origin.origin() + "/after/stale"));
}

TEST_F(Launch, TerminationSignalsEndTheShellCleanlyAndRemoveTheSocket) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        HttpServer origin;
        auto first = start_first(origin, {});
        ASSERT_TRUE(std::filesystem::exists(first.socket_path()));
        first->kill(signal);
        EXPECT_EQ(first->wait(), 128 + signal);
        EXPECT_FALSE(std::filesystem::exists(first.socket_path()));
    }
}

TEST_F(Launch, AFirstLaunchOpensItsDeepLinkOnceSetUpAndIgnoresOtherArguments) {
    HttpServer origin;
    auto app = start_app(
        {.origin = origin.origin(), .args = {"https://ignored.example/", "lumevarde://x/y"}});
    m_remove.push_back(app.socket_path());
    EXPECT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin() + "/x/y"))
        << app->stderr_text();
    EXPECT_TRUE(origin.wait_for_request("/x/y"));
    const auto err = app->stderr_text();
    EXPECT_EQ(count(err, "window `main`: navigate "), 1) << err;
    EXPECT_EQ(count(err, "ignored.example"), 0);
}

TEST_F(Launch, AHandOffFromAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    HttpServer origin;
    auto first = start_first(origin);
    const auto path = first.socket_path();

    // A launch by another user: its instance is its own, with a socket in a
    // directory of its own; it hands nothing over to ours.
    ChildProcess other({.args = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                 "--clear-groups", testapp_path(), "lumevarde://from-other-user"},
                        .env = {{"LV_TEST_IDENTIFIER", first.identifier},
                                {"LV_TEST_ORIGIN", origin.origin()},
                                {"LUMEVARDE_LOG", "debug"}}});
    // Its runtime directory (ours, inherited) is not its own: the fallback.
    std::string name = first.identifier;
    std::replace(name.begin(), name.end(), '.', '_');
    const std::string other_dir = "/tmp/" + name + "-65534";
    m_remove.push_back(other_dir);
    EXPECT_TRUE(other.wait_for_stderr("single_instance listening on " + other_dir + "/"))
        << other.stderr_text();
    other.kill(SIGKILL);
    other.wait();

    // A peer of another user that connects to the socket directly (here even
    // allowed to by the modes of the file and its directory) is dropped by
    // the listener.
    {
        const std::string dir = fs::path(path).parent_path();
        struct stat dir_mode {};
        ASSERT_EQ(stat(dir.c_str(), &dir_mode), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
        struct RestoreMode {
            std::string dir;
            mode_t mode;
            ~RestoreMode() { chmod(dir.c_str(), mode); }
        } restore{dir, dir_mode.st_mode & 07777};
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        const pid_t peer = fork();
        if (peer == 0) {
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(2);
            const int fd = connect_to(path);
            if (fd < 0)
                _exit(3);
            // The listener may drop the connection before the message is out.
            const std::string message("/\0\0prog\0lumevarde://from-other-peer", 35);
            (void)!send(fd, message.data(), message.size(), MSG_NOSIGNAL);
            _exit(0);
        }
        EXPECT_EQ(wait_for_exit(peer), 0);
        EXPECT_TRUE(first->wait_for_stderr(
            "single_instance failed to be notified: refused a connection from "
            "another user (uid 65534)"));
    }

    // Launches of the owner still get through.
    EXPECT_EQ(launch_again(first, origin, {"lumevarde://ours"}), 0);
    EXPECT_TRUE(first->wait_for_stderr("window `main`: navigate " + origin.origin() + "/ours"));
    EXPECT_EQ(count(first->stderr_text(), "from-other"), 0);
}

// Another user of the machine listens on the path that every user's
// instance once shared: this user's launches still find each other.
TEST_F(Launch, ASocketAnotherUserHoldsAtTheSharedPathDoesNotStopThisUsersInstance) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    HttpServer origin;
    const auto identifier = unique_identifier();
    std::string shared = identifier;
    std::replace(shared.begin(), shared.end(), '.', '_');
    shared = "/tmp/" + shared + "_si.sock";
    m_remove.push_back(shared);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t squatter = fork();
    if (squatter == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", shared.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 16) != 0)
            _exit(3);
        (void)!write(ready[1], "r", 1);
        for (;;)
            pause();
    }
    m_kill.push_back(squatter);
    close(ready[1]);
    char byte = 0;
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const int probe = connect_to(shared);
    ASSERT_GE(probe, 0);
    close(probe);

    auto first = start_first(origin, {.identifier = identifier});
    EXPECT_NE(first.socket_path(), shared);
    EXPECT_EQ(launch_again(first, origin, {"lumevarde://past/the/squatter"}), 0);
    EXPECT_TRUE(
        first->wait_for_stderr("window `main` loaded " + origin.origin() + "/past/the/squatter"))
        << first->stderr_text();
    kill(squatter, SIGKILL);
    EXPECT_EQ(wait_for_exit(squatter), -SIGKILL);
}

TEST_F(Launch, ASilentOrOversizedPeerDoesNotBlockALaterHandOff) {
    HttpServer origin;
    auto first = start_first(origin);
    const auto path = first.socket_path();

    const int silent = connect_to(path);
    ASSERT_GE(silent, 0);
    const int flood = connect_to(path);
    ASSERT_GE(flood, 0);
    std::thread flooding([flood] {
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 32; ++i) {
            if (send(flood, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        close(flood);
    });

    EXPECT_EQ(launch_again(first, origin, {"lumevarde://after/peers"}), 0);
    EXPECT_TRUE(
        first->wait_for_stderr("single_instance failed to be notified: the peer did not finish its "
                               "message within 2 seconds"));
    EXPECT_TRUE(first->wait_for_stderr(
        "single_instance failed to be notified: the peer sent more than 1 MiB"));
    EXPECT_TRUE(first->wait_for_stderr("window `main` loaded " + origin.origin() + "/after/peers"))
        << first->stderr_text();
    close(silent);
    flooding.join();
}

// Launches of the real program at the same instant: one becomes the
// instance, the others hand off to it and end with 0. (The single-instance
// code alone goes through many more rounds in tests/launch/instance_test.cpp;
// each launch here loads the whole shell.)
TEST_F(Launch, SimultaneousFirstLaunchesLeaveExactlyOneInstance) {
    HttpServer origin;
    for (int round = 0; round < 3; ++round) {
        const auto identifier = unique_identifier();
        m_remove.push_back(AppProcess{identifier, nullptr}.socket_path());
        std::vector<AppProcess> launches;
        for (int i = 0; i < 4; ++i) {
            launches.push_back(start_app({.origin = origin.origin(),
                                          .identifier = identifier,
                                          .args = {"--launch-" + std::to_string(i)}}));
        }
        AppProcess* instance = nullptr;
        for (auto& l : launches) {
            ASSERT_TRUE(x11::eventually(
                [&] {
                    return !l->running() || l->stderr_text().find("single_instance listening on") !=
                                                std::string::npos;
                },
                60s));
            if (l->stderr_text().find("single_instance listening on") != std::string::npos) {
                EXPECT_EQ(instance, nullptr) << "round " << round << ": a second instance";
                instance = &l;
            } else {
                EXPECT_EQ(l->wait(), 0) << l->stderr_text();
            }
        }
        ASSERT_NE(instance, nullptr) << "round " << round;
        EXPECT_TRUE((*instance)->running());
        (*instance)->kill(SIGTERM);
        EXPECT_TRUE((*instance)->wait());
    }
}

// xdg-open with the packaged desktop entry installed for a user whose home,
// configuration and data directories are temporary.
class XdgOpen : public Launch {
  protected:
    void SetUp() override {
        const fs::path root = temp_dir();
        for (const char* dir : {"home", "config", "data/applications"})
            fs::create_directories(root / dir);
        m_pid_file = root / "pid";
        const auto wrapper = root / "lumevarde-test";
        write_file(wrapper, "#!/bin/sh\necho $$ > " + m_pid_file.string() + "\nexec " +
                                testapp_path() + " \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);

        std::ifstream packaged(source_dir() + "/packaging/lumevarde.desktop");
        std::string entry((std::istreambuf_iterator<char>(packaged)), {});
        ASSERT_NE(entry.find("MimeType=x-scheme-handler/lumevarde;"), std::string::npos);
        const auto exec = entry.find("Exec=lumevarde %u");
        ASSERT_NE(exec, std::string::npos);
        entry.replace(exec, std::string("Exec=lumevarde").size(), "Exec=" + wrapper.string());
        write_file(root / "data/applications/lumevarde.desktop", entry);

        m_env = {{"HOME", (root / "home").string()},
                 {"XDG_CONFIG_HOME", (root / "config").string()},
                 {"XDG_DATA_HOME", (root / "data").string()},
                 // The system's data without /usr/local/share, where an
                 // installed entry of the real program may lie.
                 {"XDG_DATA_DIRS", "/usr/share"},
                 {"XDG_CURRENT_DESKTOP", "X-Generic"},
                 {"BROWSER", "/bin/false"},
                 {"LUMEVARDE_LOG", "debug"}};
        ChildProcess mime({.args = {"/usr/bin/xdg-mime", "default", "lumevarde.desktop",
                                    "x-scheme-handler/lumevarde"},
                           .env = m_env});
        ASSERT_EQ(mime.wait(), 0) << mime.stderr_text();
    }

    std::unique_ptr<ChildProcess> xdg_open(const std::string& url, const HttpServer& origin,
                                           const std::string& identifier) {
        auto env = m_env;
        env["LV_TEST_IDENTIFIER"] = identifier;
        env["LV_TEST_ORIGIN"] = origin.origin();
        return std::make_unique<ChildProcess>(
            ChildProcess::Options{.args = {"/usr/bin/xdg-open", url}, .env = env});
    }

    fs::path m_pid_file;
    std::map<std::string, std::string> m_env;
};

TEST_F(XdgOpen, RoutesALinkToTheRunningShell) {
    HttpServer origin;
    auto first = start_first(origin);
    auto opener = xdg_open("lumevarde://x/y", origin, first.identifier);
    EXPECT_EQ(opener->wait(), 0) << opener->stderr_text();
    EXPECT_TRUE(fs::exists(m_pid_file)) << "the desktop entry was not used";
    EXPECT_TRUE(first->wait_for_stderr("window `main` loaded " + origin.origin() + "/x/y"))
        << first->stderr_text();
}

TEST_F(XdgOpen, StartsTheShellOnTheLinkWhenItIsNotRunning) {
    HttpServer origin;
    const auto identifier = unique_identifier();
    m_remove.push_back(AppProcess{identifier, nullptr}.socket_path());
    auto opener = xdg_open("lumevarde://x/y", origin, identifier);
    // The shell runs in the foreground of xdg-open and writes to its stderr;
    // it has to end before the opener is waited for.
    struct KillOnExit {
        int pid = 0;
        ~KillOnExit() {
            if (pid > 0)
                kill(pid, SIGKILL);
        }
    } shell;
    EXPECT_TRUE(opener->wait_for_stderr("single_instance listening on")) << opener->stderr_text();
    std::ifstream(m_pid_file) >> shell.pid;
    ASSERT_GT(shell.pid, 0);
    EXPECT_TRUE(opener->wait_for_stderr("window `main` loaded " + origin.origin() + "/x/y"))
        << opener->stderr_text();
    EXPECT_TRUE(origin.wait_for_request("/x/y")) << opener->stderr_text();
}

// A local page that calls a process command when loaded, or on a key press.
class ProcessCommands : public Launch {
  protected:
    void SetUp() override {
        m_assets = temp_dir();
        const std::string invoke = "window.__SHELL_INTERNALS__.invoke";
        write_file(m_assets + "/exit3.html", "<!doctype html><script>" + invoke +
                                                 "('plugin:process|exit', {code: 3})</script>");
        write_file(
            m_assets + "/exit-without-code.html",
            "<!doctype html><script>const origin = new "
            "URLSearchParams(location.search).get('origin');" +
                invoke +
                "('plugin:process|exit', {}).then(() => location.href = origin + '/resolved',"
                " (e) => location.href = origin + '/rejected?' + encodeURIComponent(e))</script>");
        write_file(m_assets + "/restart.html",
                   "<!doctype html><body>press a "
                   "key</body><script>document.addEventListener('keydown', () => " +
                       invoke + "('plugin:process|restart'))</script>");
    }
    std::string m_assets;
};

TEST_F(ProcessCommands, ExitWithACodeEndsTheShellWithItAndRemovesTheSocket) {
    auto app = start_app({.main_url = "shell://localhost/exit3.html", .assets_dir = m_assets});
    m_remove.push_back(app.socket_path());
    ASSERT_TRUE(app->wait_for_stderr("single_instance listening on " + app.socket_path()));
    EXPECT_EQ(app->wait(), 3) << app->stderr_text();
    EXPECT_FALSE(fs::exists(fs::symlink_status(app.socket_path())));
}

TEST_F(ProcessCommands, ExitWithoutACodeRejectsAndTheShellKeepsRunning) {
    HttpServer origin;
    auto app =
        start_app({.origin = origin.origin(),
                   .main_url = "shell://localhost/exit-without-code.html?origin=" + origin.origin(),
                   .assets_dir = m_assets});
    m_remove.push_back(app.socket_path());
    EXPECT_TRUE(origin.wait_for_request(
        "/rejected?" +
        encode_uri_component(
            "invalid args `code` for command `exit`: command exit missing required key code")))
        << app->stderr_text();
    EXPECT_TRUE(app->running());
    // Still the running instance.
    EXPECT_EQ(launch_again(app, origin, {"lumevarde://still/running"}), 0);
    EXPECT_TRUE(app->wait_for_stderr("window `main` loaded " + origin.origin() + "/still/running"));
}

TEST_F(ProcessCommands, RestartStartsANewInstanceThatBecomesTheRunningInstance) {
    HttpServer origin;
    auto first = start_app({.origin = origin.origin(),
                            .main_url = "shell://localhost/restart.html",
                            .assets_dir = m_assets});
    m_remove.push_back(first.socket_path());
    ASSERT_TRUE(first->wait_for_stderr("window `main` loaded shell://localhost/restart.html"));
    auto window = x11::wait_for_window(first->pid(), "Lumevarde");
    ASSERT_TRUE(window);
    x11::activate(*window);
    ASSERT_TRUE(x11::eventually([&] { return x11::active_window() == *window; }));
    x11::key("r");

    // The new instance is a process of its own with a window of its own.
    std::optional<x11::WindowId> restarted;
    ASSERT_TRUE(x11::eventually([&] {
        for (auto w : x11::client_windows()) {
            if (x11::title(w) == "Lumevarde" && x11::pid_of(w) != first->pid())
                restarted = w;
        }
        return restarted.has_value();
    }));
    const int new_pid = x11::pid_of(*restarted);
    m_kill.push_back(new_pid);
    EXPECT_TRUE(x11::eventually([&] { return !first->running(); }));
    // It is the running instance once it listens on the socket again (its
    // diagnostic lines are not read: they go to a pipe whose reader stopped
    // when the old process ended).
    ASSERT_TRUE(x11::eventually([&] { return is_listening(first.socket_path()); }));

    // A later launch hands off to the new instance, which shows its window.
    x11::minimize(*restarted);
    ASSERT_TRUE(x11::eventually([&] { return x11::is_minimized(*restarted); }));
    EXPECT_EQ(launch_again(first, origin, {"--again"}), 0);
    EXPECT_TRUE(x11::eventually([&] { return !x11::is_minimized(*restarted); }));
    EXPECT_TRUE(x11::eventually([&] { return x11::active_window() == *restarted; }))
        << "active window " << x11::active_window() << ", restarted " << *restarted;

    kill(new_pid, SIGKILL);
    EXPECT_EQ(first->wait(), 0);  // the old process ended with 0
}

}  // namespace
}  // namespace lv::test
