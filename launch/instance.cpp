#include "launch/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/os_calls.h"
#include "base/percent_encoding.h"
#include "base/unique_fd.h"

namespace lv::launch {
namespace {

using Clock = std::chrono::steady_clock;

void notify_failed(const std::string& reason) {
    log::error("single_instance failed to be notified: " + reason);
}

// Errors of accept that say the process (or system) is out of a resource;
// the pending connection stays queued, so accepting again at once would spin.
bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

struct Peer {
    UniqueFd fd;
    Clock::time_point deadline;
    std::string text;
};

}  // namespace

std::string lock_path(const std::string& socket_path) {
    return socket_path + ".lock";
}

InstanceListener::InstanceListener(std::string path, UniqueFd socket, os::WakeSignal wake,
                                   UniqueFd lock, dev_t dev, ino_t ino)
    : m_path(std::move(path)),
      m_socket(std::move(socket)),
      m_wake(std::move(wake)),
      m_lock(std::move(lock)),
      m_dev(dev),
      m_ino(ino) {}

InstanceListener::~InstanceListener() {
    stop();
}

void InstanceListener::stop() {
    if (m_stopped.exchange(true))
        return;
    m_stopping = true;
    m_wake.raise();
    struct stat now {};
    if (::lstat(m_path.c_str(), &now) == 0 && now.st_dev == m_dev && now.st_ino == m_ino)
        ::unlink(m_path.c_str());
    // The lock file goes too, while it is still held: a launch waiting on it
    // finds, once it has the lock, that the file at the path is no longer the
    // one it locked, and starts over.
    struct stat held {};
    const std::string lock_file = lock_path(m_path);
    if (::fstat(m_lock.get(), &held) == 0 && ::lstat(lock_file.c_str(), &now) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
        ::unlink(lock_file.c_str());
    }
    // Only now may another launch take over: it finds no socket of ours.
    m_lock.reset();
}

void InstanceListener::serve(const Callback& callback) {
    std::deque<Peer> peers;
    auto backoff = std::chrono::milliseconds(0);
    Clock::time_point accept_again{};
    const auto drop = [&](size_t i, const std::string& reason) {
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        if (!reason.empty() && !m_stopping)
            notify_failed(reason);
    };

    while (!m_stopping) {
        const auto now = Clock::now();
        const bool accepting = now >= accept_again;
        std::vector<pollfd> fds;
        fds.push_back({m_wake.fd(), POLLIN, 0});
        fds.push_back({accepting ? m_socket.get() : -1, POLLIN, 0});
        Clock::time_point wake_at = accepting ? Clock::time_point::max() : accept_again;
        for (const auto& peer : peers) {
            fds.push_back({peer.fd.get(), POLLIN, 0});
            wake_at = std::min(wake_at, peer.deadline);
        }
        int timeout = -1;
        if (wake_at != Clock::time_point::max()) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count() + 1;
            timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            notify_failed(errno_text());
            // Whatever went wrong, waiting a little keeps it from spinning.
            pollfd wake{m_wake.fd(), POLLIN, 0};
            ::poll(&wake, 1, 100);
            continue;
        }
        if (m_stopping || fds[0].revents)
            return;

        // Complete hand-offs first, oldest connection first, so that launches
        // reach the callback in the order they connected.
        std::vector<bool> finished(peers.size(), false);
        for (size_t p = 0; p < peers.size(); ++p) {
            if (!fds[p + 2].revents)
                continue;
            char buffer[8192];
            bool ended = false;
            std::string failure;
            for (;;) {
                const ssize_t n = ::recv(peers[p].fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        failure = errno_text();
                    break;
                }
                if (n == 0) {
                    ended = true;
                    break;
                }
                if (peers[p].text.size() + static_cast<size_t>(n) > kHandOffLimit) {
                    failure = "the peer sent more than 1 MiB";
                    break;
                }
                peers[p].text.append(buffer, static_cast<size_t>(n));
            }
            if (!failure.empty()) {
                finished[p] = true;
                notify_failed(failure);
                continue;
            }
            if (!ended)
                continue;
            finished[p] = true;
            const std::string& text = peers[p].text;
            // A peer that hung up without a byte handed nothing over (a
            // launch that gave up, a probe); it must not bring the window up.
            if (text.empty()) {
                notify_failed("the peer closed the connection without a message");
                continue;
            }
            if (!is_valid_utf8(text)) {
                notify_failed("stream did not contain valid UTF-8");
                continue;
            }
            try {
                callback(decode_hand_off(text));
            } catch (...) {
                // The callback's failure is its own; later launches still
                // get through.
            }
        }
        for (size_t p = peers.size(); p-- > 0;) {
            if (finished[p])
                drop(p, {});
        }

        // Peers past their deadline.
        const auto after = Clock::now();
        for (size_t p = peers.size(); p-- > 0;) {
            if (after >= peers[p].deadline)
                drop(p, "the peer did not finish its message within 2 seconds");
        }

        if (!accepting || !(fds[1].revents & POLLIN))
            continue;
        for (;;) {
            UniqueFd connection = os::accept_connection(m_socket.get());
            if (!connection) {
                const int error = errno;
                if (error == EINTR || error == ECONNABORTED)
                    continue;
                if (error == EAGAIN || error == EWOULDBLOCK)
                    break;
                notify_failed(errno_text(error));
                if (out_of_resources(error)) {
                    backoff = std::clamp(backoff * 2, std::chrono::milliseconds(100),
                                         std::chrono::milliseconds(1000));
                } else {
                    backoff = std::chrono::milliseconds(100);
                }
                accept_again = Clock::now() + backoff;
                break;
            }
            backoff = std::chrono::milliseconds(0);
            const auto peer = os::peer_user_id(connection.get());
            if (!peer) {
                notify_failed(errno_text(peer.error()));
                continue;
            }
            if (*peer != ::geteuid()) {
                notify_failed("refused a connection from another user (uid " +
                              std::to_string(*peer) + ")");
                continue;
            }
            if (peers.size() >= kMaxPeers) {
                // A real launch finishes within moments; the one that has
                // waited longest is the likeliest to be stuck.
                drop(0, "too many hand-offs at once; dropped the one that waited longest");
            }
            peers.push_back({std::move(connection), Clock::now() + kHandOffDeadline, {}});
        }
    }
}

Claim claim_instance(const std::string& socket_path, std::string_view message,
                     std::chrono::milliseconds wait) {
    using Outcome = Claim::Outcome;
    const auto give_up = Clock::now() + wait;
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        const auto sent = hand_off(socket_path, message);
        switch (sent.outcome) {
            case HandOffResult::Outcome::HandedOff:
                return {Outcome::HandedOff, {}};
            case HandOffResult::Outcome::Failed:
                return {Outcome::Failed, sent.reason};
            case HandOffResult::Outcome::Rejected:
                return {Outcome::Rejected, sent.reason};
            case HandOffResult::Outcome::NoInstance:
                break;
        }

        const std::string lock_file = lock_path(socket_path);
        UniqueFd lock(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock)
            return {Outcome::Failed, lock_file + ": " + errno_text()};
        struct stat info {};
        if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            return {Outcome::Failed, lock_file + " is not a file of this user"};
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            lock.reset();
            if (error != EWOULDBLOCK && error != EINTR)
                return {Outcome::Failed, lock_file + ": " + errno_text(error)};
            // Another launch is becoming the instance; hand off once it listens.
            if (Clock::now() >= give_up) {
                return {Outcome::Failed, "another launch holds " + lock_file +
                                             " but does not listen on " + socket_path};
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
            continue;
        }

        // A lock on a file that an ending instance has just removed counts
        // for nothing.
        struct stat now {};
        if (::lstat(lock_file.c_str(), &now) != 0 || now.st_dev != info.st_dev ||
            now.st_ino != info.st_ino) {
            continue;
        }
        // This launch holds the lock: whatever lies at the path is stale.
        ::unlink(socket_path.c_str());
        const auto failed = [](int error) {
            Claim claim{Outcome::Failed, errno_text(error)};
            claim.at_listen = true;
            return claim;
        };
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socket_path.size() >= sizeof(address.sun_path)) {
            return {Outcome::Failed, "the socket path is too long: " + socket_path, true};
        }
        std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
        UniqueFd fd = os::unix_stream_socket(true);
        if (!fd)
            return failed(errno);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd.get(), SOMAXCONN) != 0) {
            return failed(errno);
        }
        // Only this user may connect; the peer check stays the rule.
        ::chmod(socket_path.c_str(), 0600);
        struct stat bound {};
        ::lstat(socket_path.c_str(), &bound);
        os::WakeSignal wake = os::WakeSignal::create();
        if (!wake.valid()) {
            const int error = errno;
            ::unlink(socket_path.c_str());
            return failed(error);
        }
        Claim claim{Outcome::Listening, {}};
        claim.listener = std::shared_ptr<InstanceListener>(
            new InstanceListener(socket_path, std::move(fd), std::move(wake), std::move(lock),
                                 bound.st_dev, bound.st_ino));
        return claim;
    }
}

}  // namespace lv::launch
