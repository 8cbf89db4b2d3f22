/*
 * Starts a weston process in a fresh temporary directory and holds the constructor back until the
 * compositor reports that it is ready. The report arrives as a datagram on a socket that is bound
 * before the process starts, so an early message waits in the socket's queue. The directory holds
 * both the ready socket and the Wayland socket, and it has to outlive the compositor.
 */
#include "tests/support/wayland_display.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace lv::test {
namespace {

// A datagram socket on which the compositor's systemd-notify module says
// "READY=1" once it serves clients.
class ReadySocket {
  public:
    explicit ReadySocket(const std::string& path) : m_path(path) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must leave room in sun_path for its terminating zero, which the memcpy below
        // copies too.
        if (m_fd < 0 || path.size() >= sizeof address.sun_path)
            throw std::runtime_error("cannot make the compositor's ready socket");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the compositor's ready socket");
    }
    ~ReadySocket() {
        if (m_fd >= 0)
            close(m_fd);
        unlink(m_path.c_str());
    }

    // Keeps one fixed end time, so neither an interrupted poll nor an unrelated datagram extends
    // the wait: with 30 s allowed, a message without "READY=1" after 2 s leaves 28 s.
    bool wait_ready(std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0 && std::string_view(buffer, static_cast<size_t>(n)).find("READY=1") !=
                             std::string_view::npos) {
                return true;
            }
        }
    }

  private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace

WaylandDisplay::WaylandDisplay() {
    char name[] = "/tmp/lvwlXXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("cannot make a runtime directory");
    m_dir = name;  // mkdtemp makes it 0700, as Wayland clients insist
    m_socket = "wayland-lv";
    ReadySocket ready(m_dir + "/ready");
    m_compositor = std::make_unique<ChildProcess>(ChildProcess::Options{
        .args = {"weston", "--backend=headless-backend.so", "--socket=" + m_socket, "--idle-time=0",
                 "--no-config", "--modules=systemd-notify.so"},
        .env = {{"XDG_RUNTIME_DIR", m_dir}, {"NOTIFY_SOCKET", m_dir + "/ready"}}});
    if (!ready.wait_ready(std::chrono::seconds(30))) {
        // The destructor does not run when a constructor throws, so this path cleans up itself.
        // The log is taken first because it goes with the process object.
        const std::string log = m_compositor->stderr_text();
        m_compositor.reset();
        std::filesystem::remove_all(m_dir);
        throw std::runtime_error("weston did not come up:\n" + log);
    }
}

WaylandDisplay::~WaylandDisplay() {
    // The compositor goes first, as its sockets lie in the directory. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    m_compositor.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::map<std::string, std::string> WaylandDisplay::env() const {
    // The socket is a bare name, which Wayland clients look up inside XDG_RUNTIME_DIR, so the two
    // values belong together.
    return {{"WAYLAND_DISPLAY", m_socket},
            {"XDG_RUNTIME_DIR", m_dir},
            {"GDK_BACKEND", "wayland"},
            {"DISPLAY", ""}};
}

void WaylandDisplay::use_for_this_process() const {
    // Replaces values already set; the destructor does not put the old ones back.
    for (const auto& [name, value] : env())
        setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace lv::test
