// Linux's forms of the calls in os_calls.h.
#include "base/os_calls.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2 and its flags

namespace lv::os {

// getrandom may deliver fewer bytes than asked, so each round continues after those already
// filled. An empty span succeeds without a call.
bool fill_random(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::expected<uid_t, int> peer_user_id(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel records these credentials when the connection is made; a later change of the
    // peer's user id does not show.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return std::unexpected(errno);
    return peer.uid;
}

UniqueFd unix_stream_socket(bool nonblocking) {
    return UniqueFd(
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
}

UniqueFd accept_connection(int listener) {
    return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

bool stream_socket_pair(UniqueFd& first, UniqueFd& second) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    // Reached only on success, so a failure leaves both arguments as they were.
    first.reset(pair[0]);
    second.reset(pair[1]);
    return true;
}

ssize_t send_without_signal(int socket, const void* data, size_t size, bool dont_wait) {
    return ::send(socket, data, size, MSG_NOSIGNAL | (dont_wait ? MSG_DONTWAIT : 0));
}

WakeSignal WakeSignal::create() {
    WakeSignal signal;
    signal.m_read.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return signal;
}

void WakeSignal::raise() const {
    // An eventfd takes an eight-byte integer and adds it to its counter, so repeated raises merge
    // and fd() stays readable until the counter is read. The result can be ignored: when the
    // counter is full, the non-blocking write fails, but the descriptor is already readable.
    const uint64_t one = 1;
    (void)!::write(m_read.get(), &one, sizeof one);
}

int exchange_entries(int dir, const char* first, const char* second) {
    return ::renameat2(dir, first, dir, second, RENAME_EXCHANGE);
}

int rename_without_replacing(const char* from, const char* to) {
    // AT_FDCWD makes relative paths resolve against the working directory, as with plain rename().
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

UniqueFd open_unnamed_file(int dir) {
    // O_TMPFILE expects a directory as its path, and "." names `dir` itself. Without O_EXCL the
    // file can still be linked to a name later.
    return UniqueFd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

UniqueFd anonymous_memory_file(const char* name) {
    return UniqueFd(::memfd_create(name, MFD_CLOEXEC));
}

}  // namespace lv::os
