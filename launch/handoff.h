#pragma once

// The single-instance hand-off between a later launch and the running
// instance: socket path, message format and the sending side. Plain POSIX and
// the standard library only, so that the small launcher front can use it
// before any toolkit library is loaded.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lv::launch {

// One hand-off may take this long and be this large, on either side.
inline constexpr auto kHandOffDeadline = std::chrono::seconds(2);
inline constexpr std::size_t kHandOffLimit = 1024 * 1024;
// How long a later launch tries to hand off before it gives up.
inline constexpr auto kSendDeadline = std::chrono::seconds(5);

// Where this user's running instance listens: identifier with "." and "-"
// replaced by "_" + "_si.sock", with its lock beside it, in a directory that
// only this user can enter, so that no other user of the machine can take
// the name first or talk to the listener:
//  - $XDG_RUNTIME_DIR, when it is an absolute path to a directory of this
//    user's that nobody else may enter (mode 0700);
//  - otherwise `temp_dir`/NAME-UID (NAME as above, UID in decimal), made
//    with mode 0700 when missing. It is refused when it is a symbolic link,
//    not a directory, or another user's; a wider mode is narrowed to 0700.
struct InstancePlaces {
    std::string runtime_dir;  // the value of XDG_RUNTIME_DIR, or empty
    std::string temp_dir = "/tmp";
    uid_t uid = 0;
    // The places of this process: its environment and effective user.
    static InstancePlaces current();
};
Result<std::string> socket_path(std::string_view identifier, const InstancePlaces& places);
Result<std::string> socket_path(std::string_view identifier);

struct HandOffMessage {
    std::vector<std::string> args;  // the program path first
    std::string cwd;
    // The launcher's activation token for this launch, or empty.
    std::string activation_token;

    friend bool operator==(const HandOffMessage&, const HandOffMessage&) = default;
};

// The message bytes: working directory, two zero bytes, the arguments joined
// by one zero byte. Invalid UTF-8 in an argument becomes U+FFFD; a working
// directory that is not valid UTF-8 is sent empty.
//
// An activation token rides in the working-directory field, after the
// directory and one zero byte, as "activation-token=" + token. A peer that
// knows nothing of it reads a directory with a zero byte in it, which every
// path call ends at: it still sees the directory, and the arguments are
// untouched. A token that is not printable ASCII, or is longer than
// kMaxActivationToken, is left out.
std::string encode_hand_off(std::string_view cwd, const std::vector<std::string>& args,
                            std::string_view activation_token = {});
inline constexpr std::size_t kMaxActivationToken = 4096;

// Splits received text at the first two consecutive zero bytes into the
// working directory and the arguments. Without such a pair the working
// directory is empty and the arguments are one empty string. Fields after a
// zero byte in the working directory are read as above; unknown ones and
// tokens that could not have been sent are ignored.
HandOffMessage decode_hand_off(std::string_view text);

// The activation token that the launcher gave this process
// (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11), or empty.
std::string launch_activation_token();

// This process's working directory, or empty when it cannot be determined.
std::string current_directory();

struct HandOffResult {
    enum class Outcome {
        // The running instance has the message; this launch ends with 0.
        HandedOff,
        // No file at the path, or nothing accepts connections on it (a socket
        // left behind): this launch becomes the running instance.
        NoInstance,
        // Anything else before an instance of this user answered, including
        // a path that is not a socket of this user: this launch runs on
        // without handing off or listening.
        Failed,
        // An instance of this user runs but did not take the message: it is
        // larger than kHandOffLimit, the deadline passed, or the instance
        // hung up. This launch reports the reason and ends with a non-zero
        // status; starting a second instance instead would break the rule
        // that only one runs.
        Rejected,
    };
    Outcome outcome;
    std::string reason;  // for Failed and Rejected
};

// Connects to the socket at `path` and writes `message`, within `deadline`.
// Hands off only to a socket file owned by this user whose listener runs as
// this user. Blocking; any thread.
HandOffResult hand_off(const std::string& path, std::string_view message,
                       std::chrono::milliseconds deadline = kSendDeadline);

}  // namespace lv::launch
