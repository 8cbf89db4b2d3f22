#pragma once

// Becoming the one running instance, or handing off to it, and serving later
// launches. Plain POSIX and the standard library, like handoff.h, so that a
// small front end can use it before any toolkit library is loaded.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/os_calls.h"
#include "base/unique_fd.h"

#include "launch/handoff.h"

namespace lv::launch {

// The lock file beside the socket: socket path + ".lock". Whoever holds an
// flock on it, while it is the file at that path, is the running instance (or
// about to be). The instance removes it when it ends, before it lets go.
std::string lock_path(const std::string& socket_path);

// The running instance's socket, held with its lock for the life of the
// object.
struct Claim;
Claim claim_instance(const std::string& socket_path, std::string_view message,
                     std::chrono::milliseconds wait);

class InstanceListener {
  public:
    // At most this many hand-offs are read at the same time; a further one
    // pushes out the one that has waited longest.
    static constexpr size_t kMaxPeers = 64;

    using Callback = std::function<void(HandOffMessage)>;

    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;
    ~InstanceListener();

    // Serves until stop(): reads hand-offs from peers of this user, several
    // at a time, each within kHandOffDeadline and kHandOffLimit, and calls
    // `callback` for each complete one, one at a time, on this thread.
    // Failures (a peer too slow, too large, of another user, not UTF-8, one
    // that sent nothing at all; an error of poll or accept) are diagnostic lines "single_instance
    // failed to be notified: ..."; the listener goes on. When the process runs out of descriptors
    // it waits (100 ms, growing to 1 s) before accepting again instead of spinning.
    void serve(const Callback& callback);

    // Any thread. Ends serve(), removes the socket file unless it is no
    // longer the one bound here, and the lock file, then releases the lock.
    void stop();

    const std::string& path() const { return m_path; }

  private:
    friend Claim claim_instance(const std::string&, std::string_view, std::chrono::milliseconds);
    InstanceListener(std::string path, UniqueFd socket, os::WakeSignal wake, UniqueFd lock,
                     dev_t dev, ino_t ino);

    std::string m_path;
    UniqueFd m_socket;
    os::WakeSignal m_wake;
    UniqueFd m_lock;
    dev_t m_dev;
    ino_t m_ino;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stopped{false};
};

struct Claim {
    enum class Outcome {
        HandedOff,  // the running instance has the message; end with status 0
        Listening,  // this process is the running instance: `listener`
        Failed,     // run on without a listener (see `at_listen`)
        Rejected,   // an instance runs but did not take the message: report, end non-zero
    };
    Outcome outcome;
    std::string reason;
    // For Failed: true when binding the socket failed, false when the
    // hand-off did (the two have their own diagnostic lines).
    bool at_listen = false;
    std::shared_ptr<InstanceListener> listener;
};

// Hands `message` to the instance listening at `socket_path`, or becomes
// that instance: takes the lock beside the socket first and only then
// removes a stale socket file and binds its own, so that of any number of
// launches starting at once exactly one listens. A launch that finds the
// lock held retries the hand-off until the holder listens, for at most
// `wait`.
Claim claim_instance(const std::string& socket_path, std::string_view message,
                     std::chrono::milliseconds wait = std::chrono::seconds(10));

}  // namespace lv::launch
