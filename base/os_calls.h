#pragma once

// The calls the portable core needs that POSIX leaves out or spells per
// system. Each is declared here once and written in os_calls_<system>.cpp; a
// port adds its own file instead of editing callers. The comment on each says
// what macOS offers in its place.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "base/unique_fd.h"

namespace lv::os {

// Fills `out` from the kernel's random source; false when there is none.
// (Linux: getrandom. macOS: getentropy, 256 bytes at a time.)
bool fill_random(std::span<uint8_t> out);

// The user id of the process at the other end of a connected Unix socket, or
// the errno of the failure. (Linux: SO_PEERCRED. macOS: getpeereid.)
std::expected<uid_t, int> peer_user_id(int socket);

// A Unix stream socket, close-on-exec and, when asked, non-blocking.
// (Linux: flags to socket(). macOS: socket() then fcntl.)
UniqueFd unix_stream_socket(bool nonblocking);

// The next connection on `listener`, close-on-exec and non-blocking; empty
// with errno set when there is none. (Linux: accept4. macOS: accept, fcntl.)
UniqueFd accept_connection(int listener);

// A connected pair of close-on-exec Unix stream sockets; false with errno set
// on failure. (Linux: socketpair with SOCK_CLOEXEC. macOS: socketpair, fcntl.)
bool stream_socket_pair(UniqueFd& first, UniqueFd& second);

// send() that never raises SIGPIPE when the peer has gone, optionally without
// waiting. (Linux: MSG_NOSIGNAL. macOS: SO_NOSIGPIPE set on the socket.)
ssize_t send_without_signal(int socket, const void* data, size_t size, bool dont_wait);

// A descriptor another thread can make readable to wake a poll(). (Linux: an
// eventfd, one descriptor. macOS: a non-blocking pipe, two.)
class WakeSignal {
  public:
    // Empty (valid() false, errno set) when the system has none to give.
    static WakeSignal create();
    bool valid() const { return m_read.valid(); }
    // The descriptor to poll for POLLIN.
    int fd() const { return m_read.get(); }
    // Makes fd() readable; safe from any thread, any number of times.
    void raise() const;

  private:
    UniqueFd m_read;
    UniqueFd m_write;  // unused where one descriptor does both
};

// Swaps two names in one directory in one step; 0 or -1 with errno.
// (Linux: renameat2 RENAME_EXCHANGE. macOS: renameatx_np RENAME_SWAP.)
int exchange_entries(int dir, const char* first, const char* second);

// Renames `from` to `to` unless `to` exists; 0 or -1 with errno (EEXIST when
// it does). (Linux: renameat2 RENAME_NOREPLACE. macOS: renamex_np RENAME_EXCL.)
int rename_without_replacing(const char* from, const char* to);

// A file in directory `dir` that has no name and never will unless linked;
// empty with errno EOPNOTSUPP, EISDIR or EINVAL where the file system cannot
// make one, so that callers fall back to a name they remove at once.
// (Linux: O_TMPFILE. macOS: none; always empty with EOPNOTSUPP.)
UniqueFd open_unnamed_file(int dir);

// A file that lives in memory only, read and written like any other; empty
// with errno set on failure. (Linux: memfd_create. macOS: a file made with
// mkstemp in the temporary directory and unlinked at once.)
UniqueFd anonymous_memory_file(const char* name);

}  // namespace lv::os
