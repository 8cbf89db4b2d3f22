/*
 * Starts Xvfb and, if asked, openbox as child processes and waits for each to be usable. The
 * server picks its own display number and reports it through a pipe; that number goes into
 * DISPLAY, which the window manager and later children inherit. Readiness of the window manager is
 * found by polling the root window. The destructor ends both processes.
 */
#include "tests/support/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace lv::test {
namespace {

// The arguments are taken by value because argv needs writable, null-terminated strings that
// outlive the spawn call.
int spawn(std::vector<std::string> args, int keep_fd = -1) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Duplicating a descriptor onto itself clears close-on-exec in the child, so it stays open
    // under the number named in the arguments.
    if (keep_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

void stop(int pid) {
    // -1 stands for a process that was not started; passed to kill() it would signal every process
    // we may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // 200 rounds of 10 ms give the process about two seconds to end before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The window manager is ready once it has announced itself on the root window.
bool window_manager_ready(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display)
        return false;
    // With True the atom is only looked up, so None means no client has created it yet.
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    bool ready = false;
    if (check != None) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                               &type, &format, &items, &after, &data) == Success &&
            items == 1) {
            ready = true;
        }
        if (data)
            XFree(data);
    }
    XCloseDisplay(display);
    return ready;
}

}  // namespace

std::unique_ptr<VirtualDisplay> VirtualDisplay::start(Options options) {
    // Owned from the start, so a throw further down runs the destructor and ends whatever was
    // already started.
    std::unique_ptr<VirtualDisplay> d(new VirtualDisplay());
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    d->m_xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                       std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                       "-nolisten", "tcp", "-noreset"},
                      fds[1]);
    // With our copy of the write end closed, read() returns 0 if the server exits without
    // reporting a number.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
        char buf[16];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    // "99\n" becomes "99", and the display name ":99".
    number.erase(number.find_last_not_of("\n") + 1);
    d->m_name = ":" + number;
    // This must come before openbox is spawned, because spawn() passes on the current environment.
    setenv("DISPLAY", d->m_name.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    if (options.window_manager) {
        d->m_wm = spawn({"openbox", "--sm-disable"});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!window_manager_ready(d->m_name)) {
            if (std::chrono::steady_clock::now() > end) {
                throw std::runtime_error("the window manager did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return d;
}

std::vector<int> VirtualDisplay::pids() const {
    std::vector<int> pids{m_xvfb};
    if (m_wm > 0)
        pids.push_back(m_wm);
    return pids;
}

VirtualDisplay::~VirtualDisplay() {
    // The window manager is a client of the X server, so it goes first.
    stop(m_wm);
    stop(m_xvfb);
}

}  // namespace lv::test
