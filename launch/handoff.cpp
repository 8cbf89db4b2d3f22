/*
 * Works out where the running instance listens, packs a launch into one byte string and sends it
 * there. The socket path and the message are built separately, and hand_off takes both: it checks
 * the file at the path, connects, checks who is listening and then writes. Encoding and decoding
 * share one token rule, so both ends agree on what a valid message holds. One deadline, fixed at
 * the start of hand_off, covers connecting and writing together.
 */
#include "launch/handoff.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/os_calls.h"
#include "base/percent_encoding.h"
#include "base/unique_fd.h"

namespace lv::launch {
namespace {

constexpr size_t kWriteBuffer = 8192;

using Clock = std::chrono::steady_clock;

// Rounds down and stops at zero. A negative value given to poll would mean waiting without limit.
int milliseconds_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Whole seconds read as such: 5000 ms gives "5 seconds", 1500 ms gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

// Writes everything before the deadline; the reason when it cannot.
std::optional<std::string> write_all(int fd, std::string_view bytes, Clock::time_point deadline,
                                     std::chrono::milliseconds total) {
    while (!bytes.empty()) {
        const ssize_t n = os::send_without_signal(fd, bytes.data(), bytes.size(), true);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return "the running instance ended the hand-off: " + errno_text();
        // The socket buffer is full. The deadline is looked at only here, so a send that still
        // makes progress is not cut short.
        const int left = milliseconds_left(deadline);
        if (left == 0)
            return "the running instance did not take the hand-off within " + seconds_text(total);
        // The result of poll is not needed: after readiness, a timeout or a signal alike, the loop
        // tries to send again and then checks the time left.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, left);
    }
    return std::nullopt;
}

}  // namespace

namespace {

// "org.example-app" becomes "org_example_app".
std::string socket_name(std::string_view identifier) {
    std::string name(identifier);
    for (auto& c : name) {
        if (c == '.' || c == '-')
            c = '_';
    }
    return name;
}

// True when `dir` is a directory of `uid` that nobody else may enter.
bool is_private_directory(const std::string& dir, uid_t uid) {
    struct stat st {};
    // The empty test must come before front(), which is undefined on an empty string. stat follows
    // links, so a link is judged by its target. Mode 0700 passes; 0750 leaves 050 under the mask
    // and fails.
    return !dir.empty() && dir.front() == '/' && ::stat(dir.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

// The directory of our own under the temporary directory, made when missing.
Result<std::string> private_temp_directory(const std::string& name, const InstancePlaces& places) {
    const std::string dir = places.temp_dir + "/" + name + "-" + std::to_string(places.uid);
    // An existing entry is no error yet; the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(dir + ": " + errno_text());
    // Opened without following a link: what we check is what we use.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0) {
        // open has already refused the link; this lookup only picks a clearer message.
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(dir + " is a symbolic link, not a directory of this user's own");
        return fail(dir + ": " + errno_text());
    }
    if (::fstat(fd.get(), &st) != 0)
        return fail(dir + ": " + errno_text());
    if (st.st_uid != places.uid)
        return fail(dir + " belongs to another user");
    // Ownership is settled before the mode is touched. Changing it through the descriptor affects
    // the directory just checked, even if the name now points elsewhere. For example, 0755 leaves
    // 055 under the mask and is narrowed.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        return fail(dir + ": " + errno_text());
    return dir;
}

}  // namespace

InstancePlaces InstancePlaces::current() {
    // getenv gives null for an unset variable, from which a std::string must not be built.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return {.runtime_dir = runtime ? runtime : "", .uid = ::geteuid()};
}

Result<std::string> socket_path(std::string_view identifier, const InstancePlaces& places) {
    const std::string name = socket_name(identifier);
    // An unsuitable runtime directory is not reported as an error; the temporary directory is used
    // instead.
    if (is_private_directory(places.runtime_dir, places.uid))
        return places.runtime_dir + "/" + name + "_si.sock";
    LV_TRY_ASSIGN(const std::string dir, private_temp_directory(name, places));
    return dir + "/" + name + "_si.sock";
}

Result<std::string> socket_path(std::string_view identifier) {
    return socket_path(identifier, InstancePlaces::current());
}

namespace {

constexpr std::string_view kTokenField = "activation-token=";

bool is_sendable_token(std::string_view token) {
    // Accepts bytes 0x21 to 0x7e, so neither a space nor the zero byte that separates fields can
    // occur. Bytes above 0x7f fail whether char is signed or not.
    return !token.empty() && token.size() <= kMaxActivationToken &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

std::string encode_hand_off(std::string_view cwd, const std::vector<std::string>& args,
                            std::string_view activation_token) {
    // The listener refuses a whole message that is not valid UTF-8, so a bad directory is dropped
    // rather than losing the arguments with it.
    std::string message = is_valid_utf8(cwd) ? std::string(cwd) : std::string();
    if (is_sendable_token(activation_token)) {
        message.push_back('\0');
        message += kTokenField;
        message += activation_token;
    }
    // Directory "/w", token "T" and arguments "p", "f" give "/w", 0, "activation-token=T", 0, 0,
    // "p", 0, "f". An empty argument also produces two zero bytes in a row, but only after this
    // first pair, where the decoder no longer looks for one.
    message.append(2, '\0');
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            message.push_back('\0');
        message += utf8_lossy(args[i]);
    }
    return message;
}

HandOffMessage decode_hand_off(std::string_view text) {
    // The explicit length is needed because a plain literal would end at its first zero byte.
    const auto separator = text.find(std::string_view("\0\0", 2));
    if (separator == std::string_view::npos)
        return {{std::string()}, std::string()};
    HandOffMessage message;
    std::string_view fields = text.substr(0, separator);
    auto field_end = fields.find('\0');
    message.cwd = std::string(fields.substr(0, field_end));
    // field_end is the zero byte before the next field, or npos after the last one. If several
    // valid token fields occur, the last one wins.
    while (field_end != std::string_view::npos) {
        fields.remove_prefix(field_end + 1);
        field_end = fields.find('\0');
        const auto field = fields.substr(0, field_end);
        if (field.starts_with(kTokenField) && is_sendable_token(field.substr(kTokenField.size())))
            message.activation_token = std::string(field.substr(kTokenField.size()));
    }
    std::string_view rest = text.substr(separator + 2);
    // Adds at least one argument, an empty one when nothing follows the separator. "p", 0, 0, "f"
    // gives "p", "" and "f".
    for (;;) {
        const auto end = rest.find('\0');
        message.args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return message;
}

std::string launch_activation_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        // An unusable value in the first variable does not stop the second from being tried.
        if (value && is_sendable_token(value))
            return value;
    }
    return {};
}

std::string current_directory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) {
            // Cuts off the zero padding, which would otherwise read as the separator inside an
            // encoded message.
            buffer.resize(std::strlen(buffer.c_str()));
            return buffer;
        }
        // ERANGE means the buffer is too small. It doubles from 256 bytes, and 2 MiB is the last
        // size tried.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

HandOffResult hand_off(const std::string& path, std::string_view message,
                       std::chrono::milliseconds deadline_after) {
    using Outcome = HandOffResult::Outcome;
    const auto deadline = Clock::now() + deadline_after;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, because the terminating zero byte must also fit.
    if (path.size() >= sizeof(address.sun_path)) {
        return {Outcome::Failed, "the socket path is too long: " + path};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // Another user can create this path in /tmp before us. Never hand our
    // arguments to a file that is not our own socket; such a launch runs on
    // alone.
    struct stat info {};
    // lstat does not follow links, so a link to a socket is refused below as not being a socket.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return {Outcome::NoInstance, {}};
        return {Outcome::Failed, errno_text()};
    }
    if (!S_ISSOCK(info.st_mode)) {
        return {Outcome::Failed, path + " is not a socket"};
    }
    if (info.st_uid != ::geteuid()) {
        return {Outcome::Failed, path + " belongs to another user"};
    }

    UniqueFd socket = os::unix_stream_socket(true);
    if (socket.get() < 0)
        return {Outcome::Failed, errno_text()};
    for (;;) {
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
            break;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        // The file went away after lstat, or it is there but nobody listens on it.
        if (error == ENOENT || error == ECONNREFUSED)
            return {Outcome::NoInstance, {}};
        if (error != EAGAIN)
            return {Outcome::Failed, errno_text(error)};
        // The instance's queue of connections is full: it is there, but busy.
        if (milliseconds_left(deadline) == 0) {
            return {Outcome::Rejected, "the running instance did not take the hand-off within " +
                                           seconds_text(deadline_after)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The file may have been replaced since lstat; the listener's own
    // credentials settle who we talk to.
    const auto peer = os::peer_user_id(socket.get());
    if (!peer)
        return {Outcome::Failed, errno_text(peer.error())};
    if (*peer != ::geteuid()) {
        return {Outcome::Failed, "the process listening on " + path + " belongs to another user"};
    }
    // From here on the listener is known to run as this user, so problems count as Rejected, not
    // Failed. The size is checked only now, so an oversized message does not stop a launch that
    // finds no instance. Exactly 1048576 bytes still pass.
    if (message.size() > kHandOffLimit) {
        return {Outcome::Rejected, "the arguments are too long to hand to the running instance (" +
                                       std::to_string(message.size()) +
                                       " bytes; it takes at most 1 MiB)"};
    }
    // 20000 bytes go out as 8192, 8192 and 3616; substr shortens the last piece. The pieces share
    // the one deadline and do not each get a new one.
    for (size_t offset = 0; offset < message.size(); offset += kWriteBuffer) {
        if (auto reason = write_all(socket.get(), message.substr(offset, kWriteBuffer), deadline,
                                    deadline_after)) {
            return {Outcome::Rejected, *reason};
        }
    }
    // Means that the socket took all the bytes, not that the instance has acted on them. No reply
    // is read.
    return {Outcome::HandedOff, {}};
}

}  // namespace lv::launch
