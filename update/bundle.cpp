/*
 * Decides whether a directory may be replaced by an update, and tidies up beside it after an
 * installation that was cut short. A marker file of key=value lines says which application owns a
 * bundle; check_replaceable_bundle() tests the location first and the marker last. Recovery locks
 * the parent directory, looks there for leftover names, and renames an old bundle back or deletes
 * what is left. It works through the locked descriptor, so it stays with that directory even if
 * its path changes.
 */
#include "update/bundle.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "base/directory.h"
#include "base/log.h"
#include "base/text.h"
#include "base/text_format.h"
#include "update/file_tree.h"

namespace lv::update {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> io_failure(std::string message) {
    return fail(ErrorCode::IoFailure, std::move(message));
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s, " \t"), " \t\r");
}

// Directories that hold other programs' files or the system's: replacing one
// wholesale would destroy far more than an application, marker or not.
// clang-format off
constexpr const char* kSystemDirectories[] = {
    "/", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
    "/usr", "/usr/bin", "/usr/sbin", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libexec",
    "/usr/share", "/usr/local", "/usr/local/bin", "/usr/local/sbin", "/usr/local/lib",
    "/usr/local/libexec", "/usr/local/share", "/opt", "/etc", "/var", "/var/lib", "/tmp",
    "/var/tmp", "/home", "/root", "/srv", "/boot", "/dev", "/proc", "/sys", "/run", "/mnt",
    "/media", "/snap",
};
// The same within a home directory.
constexpr const char* kHomeDirectories[] = {
    "bin", ".local", ".local/bin", ".local/lib", ".local/share", ".config", "Desktop",
    "Documents", "Downloads", "Music", "Pictures", "Public", "Templates", "Videos",
    "Applications", "opt",
};
// clang-format on

// `path` with symbolic links resolved as far as it exists.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    if (ec)
        out = path.lexically_normal();
    // A trailing slash leaves an empty last component, so "/opt/app/" is cut to "/opt/app" to
    // compare equal with a canonical path. The root has no relative part and stays "/".
    if (out.filename().empty() && out.has_relative_path())
        out = out.parent_path();
    return out;
}

// True when `inner` is `outer` or lies below it.
bool is_within(const fs::path& inner, const fs::path& outer) {
    // Compares whole components, not characters: /opt/app2 is not within /opt/app, because "app2"
    // differs from "app". /opt is not either, because it runs out first.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

std::vector<fs::path> home_directories() {
    std::vector<fs::path> homes;
    if (const char* home = std::getenv("HOME"); home && *home)
        homes.emplace_back(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r() also returns 0 when the user has no entry, so `found` is tested as well. The
    // strings of `entry` lie in `buffer`, so pw_dir is copied into the list before the buffer
    // goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        homes.emplace_back(found->pw_dir);
    }
    return homes;
}

bool has_name(int dir_fd, const std::string& name) {
    struct stat st {};
    // Links are not followed, so even a dangling symbolic link counts as a name that is taken.
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Result<BundleMarker> BundleMarker::parse(std::string_view text) {
    BundleMarker marker;
    while (!text.empty()) {
        // Without a final newline find() gives npos, which is cut to the text's size; the bound on
        // end + 1 below then keeps remove_prefix() in range.
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        // The first '=' splits the line, so a value may hold more of them: "version=a=b" gives
        // "version" and "a=b". When a key is repeated, the last line wins.
        const size_t eq = line.find('=');
        if (line.empty() || line.starts_with('#') || eq == std::string_view::npos)
            continue;
        const auto key = trim(line.substr(0, eq));
        const auto value = trim(line.substr(eq + 1));
        if (key == "identifier")
            marker.identifier = value;
        else if (key == "package-manager")
            marker.package_manager = value;
        else if (key == "version")
            marker.version = value;
    }
    if (marker.identifier.empty())
        return fail("it names no application identifier");
    return marker;
}

std::string BundleMarker::to_text() const {
    std::string out = "identifier=" + identifier + "\n";
    if (!version.empty())
        out += "version=" + version + "\n";
    if (!package_manager.empty())
        out += "package-manager=" + package_manager + "\n";
    return out;
}

Result<BundleMarker> read_bundle_marker(const fs::path& bundle) {
    const UniqueFd dir(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return fail(
            lv::format("cannot read {}: {}", (bundle / kBundleMarkerName).string(), errno_text()));
    }
    return read_bundle_marker_at(dir.get(), bundle);
}

Result<BundleMarker> read_bundle_marker_at(int bundle_fd, const fs::path& where) {
    const fs::path file = where / kBundleMarkerName;
    const std::string name(kBundleMarkerName);
    // Opening relative to bundle_fd reads the marker of the directory already held open, even if
    // its path is renamed meanwhile. O_NOFOLLOW makes a marker that is itself a symbolic link fail
    // here.
    const UniqueFd fd(::openat(bundle_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return fail(lv::format("cannot read {}: {}", file.string(), errno_text()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(file.string() + " is not a file");
    std::string text(kMarkerLimit, '\0');
    const ssize_t n = ::read(fd.get(), text.data(), text.size());
    // A failed read counts as empty text, which parse() refuses for want of an identifier.
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    auto marker = BundleMarker::parse(text);
    if (!marker)
        return fail(lv::format("{}: {}", file.string(), marker.error().message));
    return marker;
}

Result<void> check_replaceable_bundle(const fs::path& bundle, const fs::path& executable,
                                      std::string_view identifier) {
    std::error_code ec;
    // Unlike resolved(), canonical() fails when the bundle does not exist, so the checks below
    // compare a real directory.
    const fs::path dir = fs::canonical(bundle, ec);
    if (ec) {
        return io_failure(lv::format("cannot resolve the installed bundle {}: {}", bundle.string(),
                                     ec.message()));
    }
    const auto refuse = [&](std::string_view why) {
        return io_failure(lv::format("refusing to replace {}: {}", bundle.string(), why));
    };
    const auto system_directory = "it is a system or shared directory, not an application bundle";
    // Table entries are resolved too: where /bin links to /usr/bin, both sides become /usr/bin.
    // Only exact matches are refused, so /opt is turned down here but /opt/app is not.
    for (const char* system : kSystemDirectories) {
        if (dir == resolved(system))
            return refuse(system_directory);
    }
    if (const auto temp = fs::temp_directory_path(ec); !ec && dir == resolved(temp))
        return refuse(system_directory);
    for (const auto& home_path : home_directories()) {
        const fs::path home = resolved(home_path);
        // The order of the arguments matters: this asks whether the home lies in the bundle. With
        // the home /home/user, both /home/user and /home are refused, while /home/user/app goes on
        // to the next checks.
        if (is_within(home, dir))
            return refuse("it is or holds the home directory, not an application bundle");
        for (const char* name : kHomeDirectories) {
            if (dir == resolved(home / name))
                return refuse(system_directory);
        }
    }
    if (!executable.empty()) {
        const fs::path program = resolved(executable);
        // is_within() also accepts equal paths, so a program path that is the bundle directory
        // itself is excluded separately.
        if (program == dir || !is_within(program, dir)) {
            return refuse(
                lv::format("the running program {} is not inside it, so it is not the "
                           "application's bundle",
                           program.string()));
        }
    }
    const auto marker = read_bundle_marker(dir);
    if (!marker) {
        return refuse(lv::format(
            "it is not a directory of the application's own (it holds no {} file); install "
            "the application into a directory of its own to receive updates",
            kBundleMarkerName));
    }
    if (marker->identifier != identifier) {
        return refuse(lv::format("its {} file names another application ({}), not {}",
                                 kBundleMarkerName, marker->identifier, identifier));
    }
    if (!marker->package_manager.empty()) {
        return io_failure(lv::format(
            "{} was installed by the package manager ({}); update the application through the "
            "package manager instead",
            bundle.string(), marker->package_manager));
    }
    return {};
}

std::string leftover_prefix(const fs::path& bundle, Leftover kind) {
    const char* suffix = kind == Leftover::New   ? ".new-"
                         : kind == Leftover::Old ? ".old-"
                                                 : ".download-";
    return "." + bundle.filename().string() + suffix;
}

bool is_leftover_name(const fs::path& bundle, std::string_view name, Leftover kind) {
    const std::string prefix = leftover_prefix(bundle, kind);
    // For /opt/app and Leftover::New the prefix ".app.new-" has 9 characters, so a match has
    // exactly 15; ".app.new-abc", with 12, is left alone.
    return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

Result<BundleLock> BundleLock::take(const fs::path& bundle, Wait wait) {
    // The parent is locked, not the bundle: an installation renames the bundle, and a lock on it
    // would move away with the old directory.
    const fs::path dir = bundle.parent_path();
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return fail(lv::format("cannot open {}: {}", dir.string(), errno_text()));
    return take_at(std::move(fd), dir, wait);
}

Result<BundleLock> BundleLock::take_at(UniqueFd dir, const fs::path& where, Wait wait) {
    int rc;
    do {
        // A signal can interrupt a blocking flock() before it has the lock, so EINTR means trying
        // again, not failure.
        rc = ::flock(dir.get(), LOCK_EX | (wait == Wait::DontBlock ? LOCK_NB : 0));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return fail(lv::format("cannot lock {}: {}", where.string(), errno_text()));
    return BundleLock(std::move(dir));
}

std::vector<fs::path> recover_interrupted_install(const fs::path& bundle) {
    // Names that look like leftovers may belong to an installation still at work, so a held lock
    // means doing nothing. `lock` must stay alive until the call below returns.
    auto lock = BundleLock::take(bundle, BundleLock::Wait::DontBlock);
    if (!lock) {
        log::debug("updater: no recovery now: " + lock.error().message);
        return {};
    }
    return recover_leftovers_locked(bundle, lock->dir_fd());
}

std::vector<fs::path> recover_leftovers_locked(const fs::path& bundle, int dir_fd) {
    std::vector<fs::path> out;
    const fs::path dir = bundle.parent_path();
    const std::string name = bundle.filename().string();
    std::vector<std::pair<std::string, Leftover>> found;
    const auto entries = directory_entries(dir_fd);
    if (!entries)
        return out;
    for (const auto& entry : *entries) {
        for (auto kind : {Leftover::New, Leftover::Old, Leftover::Download}) {
            if (is_leftover_name(bundle, entry, kind))
                found.emplace_back(entry, kind);
        }
    }
    const uid_t me = ::geteuid();
    for (const auto& [entry, kind] : found) {
        struct stat st {};
        if (::fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (me != 0 && st.st_uid != me)
            continue;  // another user's; not ours to judge
        // The bundle's name is looked up again for each entry. With two old bundles and none in
        // place, the first is moved back; the second then finds the name taken and is removed.
        if (kind == Leftover::Old && S_ISDIR(st.st_mode) && !has_name(dir_fd, name)) {
            if (::renameat(dir_fd, entry.c_str(), dir_fd, name.c_str()) == 0) {
                log::warn("updater: moved the previous bundle back to " + bundle.string());
                out.push_back(bundle);
                continue;
            }
        }
        remove_tree_at(dir_fd, entry);
        out.push_back(dir / entry);
    }
    // Flushes the directory itself, where the renames and removals are recorded.
    if (!out.empty())
        ::fsync(dir_fd);
    return out;
}

}  // namespace lv::update
