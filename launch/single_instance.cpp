#include "launch/single_instance.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/percent_encoding.h"
#include "bridge/process.h"
#include "bridge/shell.h"
#include "launch/handoff.h"

namespace lv::launch {
namespace {

using Clock = std::chrono::steady_clock;

// One hand-off may take this long and be this large; a peer that stays silent
// or keeps sending is dropped so that it cannot hold the listener.
constexpr auto kHandOffDeadline = std::chrono::seconds(2);
constexpr size_t kHandOffLimit = 1024 * 1024;

std::string system_error(int error) {
    return std::strerror(error);
}

class Listener {
  public:
    Listener(std::string path, int socket, int wake, struct stat bound)
        : m_path(std::move(path)), m_socket(socket), m_wake(wake), m_bound(bound) {}
    ~Listener() {
        ::close(m_socket);
        ::close(m_wake);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds the socket at `path`; a failure is the reason to log.
    static Result<std::shared_ptr<Listener>> bind(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path))
            return fail("the socket path is too long: " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail(system_error(errno));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, SOMAXCONN) != 0) {
            const int error = errno;
            ::close(fd);
            return fail(system_error(error));
        }
        // Only this user may connect; the peer check below stays the rule.
        ::chmod(path.c_str(), 0600);
        struct stat bound {};
        ::lstat(path.c_str(), &bound);
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return fail(system_error(error));
        }
        return std::make_shared<Listener>(path, fd, wake, bound);
    }

    // Worker thread: serves connections one after the other until stop().
    void serve(bridge::Shell& shell, const SingleInstanceCallback& callback) {
        while (!m_stopping) {
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                log::error("single_instance failed to be notified: " + system_error(errno));
                return;
            }
            if (m_stopping || fds[1].revents)
                return;
            const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                    log::error("single_instance failed to be notified: " + system_error(errno));
                }
                continue;
            }
            auto text = receive(connection);
            ::close(connection);
            if (!text) {
                if (!m_stopping)
                    log::error("single_instance failed to be notified: " + text.error().message);
                continue;
            }
            auto message = decode_hand_off(*text);
            try {
                callback(shell, std::move(message.args), std::move(message.cwd));
            } catch (...) {
                // The callback's failure is its own; later launches still
                // get through.
            }
        }
    }

    // Any thread. Ends serve() and removes the socket file, unless the file
    // at the path is no longer the one this listener bound.
    void stop() {
        m_stopping = true;
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        struct stat now {};
        if (::lstat(m_path.c_str(), &now) == 0 && now.st_dev == m_bound.st_dev &&
            now.st_ino == m_bound.st_ino) {
            ::unlink(m_path.c_str());
        }
    }

  private:
    // Reads one hand-off to its end, within the deadline and the size limit.
    Result<std::string> receive(int connection) {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
            return fail(system_error(errno));
        }
        if (peer.uid != ::geteuid()) {
            return fail("refused a connection from another user (uid " + std::to_string(peer.uid) +
                        ")");
        }
        const auto deadline = Clock::now() + kHandOffDeadline;
        std::string text;
        char buffer[8192];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                return fail("the peer did not finish its message within 2 seconds");
            pollfd fds[2] = {{connection, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(left) + 1) < 0) {
                if (errno == EINTR)
                    continue;
                return fail(system_error(errno));
            }
            if (m_stopping)
                return fail("the application is exiting");
            if (!fds[0].revents)
                continue;
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return fail(system_error(errno));
            }
            if (n == 0)
                break;
            if (text.size() + static_cast<size_t>(n) > kHandOffLimit) {
                return fail("the peer sent more than 1 MiB");
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        if (!is_valid_utf8(text))
            return fail("stream did not contain valid UTF-8");
        return text;
    }

    std::string m_path;
    int m_socket;
    int m_wake;
    struct stat m_bound;
    std::atomic<bool> m_stopping{false};
};

class SingleInstance final : public bridge::Extension {
  public:
    explicit SingleInstance(SingleInstanceCallback callback) : m_callback(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }

    Result<void> initialize(bridge::Shell& shell, const bridge::Json& /*settings*/) override {
        const auto path = socket_path(shell.context().config.identity.identifier);
        const auto result =
            hand_off(path, encode_hand_off(current_directory(), bridge::current_arguments()));
        switch (result.outcome) {
            case HandOffResult::Outcome::HandedOff:
                std::fflush(nullptr);
                std::_Exit(0);
            case HandOffResult::Outcome::Failed:
                log::warn("single_instance failed to notify - launching normally: " +
                          result.reason);
                return {};
            case HandOffResult::Outcome::NoInstance:
                break;
        }
        // Nobody answers there: a socket left by an instance that ended
        // without clean-up, or no file at all.
        ::unlink(path.c_str());
        auto listener = Listener::bind(path);
        if (!listener) {
            log::warn("single_instance failed to listen to other processes - launching normally: " +
                      listener.error().message);
            return {};
        }
        m_listener = *listener;
        log::debug("single_instance listening on " + path);
        shell.workers().submit([listener = m_listener, &shell, callback = m_callback] {
            listener->serve(shell, callback);
        });
        return {};
    }

    void on_exit(bridge::Shell& /*shell*/) override {
        if (m_listener)
            m_listener->stop();
    }

  private:
    SingleInstanceCallback m_callback;
    std::shared_ptr<Listener> m_listener;
};

}  // namespace

std::unique_ptr<bridge::Extension> single_instance_extension(SingleInstanceCallback callback) {
    return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace lv::launch
