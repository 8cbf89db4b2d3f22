/*
 * Replaces an installed application bundle with the contents of an archive. install() checks the
 * target, then either does the replacement in this process or, when the parent directory is not
 * writable, starts the helper through pkexec and streams the signature and archive to it. The
 * replacement builds the complete new tree in a directory beside the bundle, flushes it to disk
 * and only then swaps the names, so a failure before the swap leaves the old bundle as it was. The
 * bundle lock is held throughout, and directory entries are swapped relative to the lock's
 * directory descriptor.
 */
#include "update/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/log.h"
#include "base/os_calls.h"
#include "base/process_info.h"
#include "base/random.h"
#include "base/text_format.h"
#include "base/unique_fd.h"
#include "update/extract.h"
#include "update/file_tree.h"

// POSIX leaves this declaration to the program; it is passed on so that children inherit the
// environment.
extern char** environ;

namespace lv::update {
namespace fs = std::filesystem;

namespace {

// Starts a child process and waits for it. A non-zero exit status is a normal result for the
// caller to judge; failing to start, or ending by a signal, is an error.
class ProcessRunner final : public CommandRunner {
  public:
    Result<int> run(const std::vector<std::string>& argv, int stdin_fd) override {
        // The pointers refer to the strings in `argv`, which outlive the spawn. argv[0] is read
        // without a check, so the list must not be empty.
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child reads the given descriptor as its standard input, or /dev/null, so that it
        // never consumes this program's own input.
        if (stdin_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        // Looks args[0] up on PATH. The error number is the return value; errno is not the place
        // to read it.
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return fail(lv::format("cannot run {}: {}", argv[0], errno_text(rc)));
        int status = 0;
        // A signal handled during the wait interrupts it; giving up then would leave the child
        // unreaped and its status unknown.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return fail(lv::format("cannot wait for {}", argv[0]));
        }
        // WEXITSTATUS has a meaning only after a normal exit.
        if (!WIFEXITED(status))
            return fail(lv::format("{} did not exit normally", argv[0]));
        return WEXITSTATUS(status);
    }
};

std::unexpected<Error> io_failure(std::string message) {
    return fail(ErrorCode::IoFailure, std::move(message));
}

void step(const StepHook& hook, InstallStep s) {
    if (hook)
        hook(s);
}

// Writes the marker into the new bundle, over whatever the archive put there.
Result<void> write_marker(int dir, const fs::path& where, const BundleMarker& marker) {
    const std::string name(kBundleMarkerName);
    const fs::path file = where / name;
    // The archive may have put a file, a link or a directory at this name. It is removed first,
    // and O_EXCL then ensures that the marker is a newly made file.
    remove_tree_at(dir, name);
    const UniqueFd fd(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return io_failure(lv::format("cannot write {}: {}", file.string(), errno_text()));
    const std::string text = marker.to_text();
    // A short write counts as a failure. The fchmod() is needed because the umask trims the mode
    // given to openat(): with 077 the file would be 0600 and unreadable to other users.
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fchmod(fd.get(), 0644) != 0) {
        return io_failure(lv::format("cannot write {}: {}", file.string(), errno_text()));
    }
    return {};
}

// True while the entry `name` of `dir` is the directory open as `fd`.
bool still_at(int dir, const std::string& name, int fd) {
    struct stat there {
    }, held{};
    // Device and inode together identify a directory. The entry itself is examined, so a symbolic
    // link pointing to the held directory does not pass.
    return ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &held) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

// A name "prefix" + 6 random characters that does not exist in `dir`.
std::string unused_name(int dir, const std::string& prefix) {
    // 62 characters; sizeof counts 63 with the terminating null, which the `- 1` below leaves out.
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (;;) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += kChars[random_u32() % (sizeof kChars - 1)];
        struct stat st {};
        // Links are not followed, so a dangling link also counts as a name in use.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return name;
    }
}

int rename_entry(int dir, const char* from, const char* to) {
    return ::renameat(dir, from, dir, to);
}

// These errors mean that the kernel or the file system has no exchange operation, and lead to the
// two-rename fallback. Others, such as EACCES, end the installation.
bool exchange_unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

std::string_view step_name(InstallStep s) {
    switch (s) {
        case InstallStep::Download:
            return "download";
        case InstallStep::Verify:
            return "verify";
        case InstallStep::Extract:
            return "extract";
        case InstallStep::Flush:
            return "flush";
        case InstallStep::Swap:
            return "swap";
        case InstallStep::CleanUp:
            return "clean-up";
    }
    return "";
}

// Searches the names given by step_name(), so the two cannot disagree. A new step has to be added
// to this list as well, or its name will not be found.
std::optional<InstallStep> step_from_name(std::string_view name) {
    for (auto s : {InstallStep::Download, InstallStep::Verify, InstallStep::Extract,
                   InstallStep::Flush, InstallStep::Swap, InstallStep::CleanUp}) {
        if (step_name(s) == name)
            return s;
    }
    return std::nullopt;
}

// Shared by every caller; the runner holds no state, and its initialisation is thread-safe.
CommandRunner& process_runner() {
    static ProcessRunner runner;
    return runner;
}

// The length tells the reader where the signature ends and the archive begins: a signature of 5
// bytes gives the magic, "signature 5", a newline and those 5 bytes, with nothing after them.
std::string helper_input_header(std::string_view signature) {
    return lv::format("{}signature {}\n{}", kHelperInputMagic, signature.size(), signature);
}

Result<void> replace_bundle(int archive_fd, const fs::path& bundle, const BundleMarker& marker,
                            const SwapOptions& options) {
    // Waits for another holder to finish. The lock object lives until this function returns and so
    // covers the whole replacement.
    auto lock = BundleLock::take(bundle, BundleLock::Wait::Block);
    if (!lock)
        return io_failure(lock.error().message);
    return replace_bundle_locked(archive_fd, *lock, bundle, marker, options);
}

// The caller must already hold `lock` for this bundle. The steps are ordered: extract, marker,
// owner, flush, swap, then removal of the old tree.
Result<void> replace_bundle_locked(int archive_fd, const BundleLock& lock, const fs::path& bundle,
                                   const BundleMarker& marker, const SwapOptions& options) {
    const int dir = lock.dir_fd();
    const fs::path parent = bundle.parent_path();
    const std::string name = bundle.filename().string();

    // Tidied here as well: the start-up tidying cannot remove what the
    // privileged helper left in a directory only an administrator may write.
    for (const auto& gone : recover_leftovers_locked(bundle, dir))
        log::debug("updater: removed the leftover " + gone.string());

    // The new tree is made beside the bundle so that the swap only renames entries within one
    // directory and copies no data.
    auto made = make_directory_at(dir, leftover_prefix(bundle, Leftover::New));
    if (!made) {
        return io_failure(lv::format("cannot create a directory in {}: {}", parent.string(),
                                     made.error().message));
    }
    const std::string staged_name = std::move(made->first);
    const UniqueFd staged = std::move(made->second);
    const fs::path staged_path = parent / staged_name;
    // Must become false as soon as the swap succeeds. From then on `staged` is the installed
    // bundle, and the cleanup would empty it.
    bool staged_holds_new = true;
    // Runs on every early return, including those inside LV_TRY. Being declared after `staged`, it
    // is destroyed first, while that descriptor is still open.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() {
            if (run)
                run();
        }
    } cleanup{[&] {
        if (!staged_holds_new)
            return;
        // Works through the descriptor, so it empties the directory made above even if its name
        // has since been taken by something else.
        remove_contents(staged.get());
        // Whatever took the new bundle's name is not followed, and a
        // directory that is not ours is left alone.
        struct stat st {};
        if (still_at(dir, staged_name, staged.get()))
            ::unlinkat(dir, staged_name.c_str(), AT_REMOVEDIR);
        else if (::fstatat(dir, staged_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 !S_ISDIR(st.st_mode))
            ::unlinkat(dir, staged_name.c_str(), 0);
    }};

    LV_TRY(extract_archive(archive_fd, staged.get(), staged_path,
                           {.mode_mask = options.mode_mask,
                            .after_first = [&] { step(options.on_step, InstallStep::Extract); }}));
    LV_TRY(write_marker(staged.get(), staged_path, marker));
    // Comes after the marker, so that the marker changes owner too, and before the flush, so that
    // the ownership reaches the disk with the files.
    if (options.owner)
        LV_TRY(give_owner(staged.get(), staged_path, options.owner->first, options.owner->second));
    LV_TRY(
        flush_tree(staged.get(), staged_path, [&] { step(options.on_step, InstallStep::Flush); }));
    // flush_tree() covers the new tree; the entry that names it belongs to the parent directory,
    // which needs its own flush.
    if (::fsync(dir) != 0)
        return io_failure(lv::format("cannot flush {}: {}", parent.string(), errno_text()));
    // Only the tree written and checked above may take the bundle's place.
    if (!still_at(dir, staged_name, staged.get())) {
        return io_failure(lv::format(
            "cannot swap the new bundle into place: {} was replaced during the installation",
            staged_path.string()));
    }

    // On success the bundle's name leads to the new tree and `staged_name` to the old one, with no
    // moment in which the bundle's name is missing.
    const ExchangeFn exchange = options.exchange ? options.exchange : os::exchange_entries;
    if (exchange(dir, staged_name.c_str(), name.c_str()) == 0) {
        staged_holds_new = false;
        step(options.on_step, InstallStep::Swap);
        // The new bundle is already in place, so a failed flush is only logged and does not turn
        // the installation into a failure.
        if (::fsync(dir) != 0)
            log::warn(lv::format("could not flush {}: {}", parent.string(), errno_text()));
        // After the exchange this name holds the previous bundle.
        remove_tree_at(dir, staged_name, [&] { step(options.on_step, InstallStep::CleanUp); });
        ::fsync(dir);
        return {};
    }
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    if (!exchange_unsupported(error)) {
        return io_failure(
            lv::format("cannot swap the new bundle into place: {}", errno_text(error)));
    }

    // No exchange on this file system: the old bundle goes aside beside it
    // and comes back when the new one cannot take its place.
    const RenameFn rename = options.rename ? options.rename : rename_entry;
    const std::string old_name = unused_name(dir, leftover_prefix(bundle, Leftover::Old));
    // If this fails nothing has moved: the bundle is still in place and the cleanup drops the new
    // tree.
    if (rename(dir, name.c_str(), old_name.c_str()) != 0) {
        return io_failure(lv::format("cannot move {} aside: {}", bundle.string(), errno_text()));
    }
    // Until this succeeds nothing stands at the bundle's name, hence the attempt below to move the
    // old bundle back.
    if (rename(dir, staged_name.c_str(), name.c_str()) != 0) {
        // Kept because moving the old bundle back may change errno, and the message must give the
        // first cause.
        const int placed = errno;
        if (rename(dir, old_name.c_str(), name.c_str()) != 0) {
            log::error(lv::format("the previous bundle could not be moved back and is kept at {}",
                                  (parent / old_name).string()));
            return io_failure(lv::format(
                "cannot move the new bundle into place: {}; the previous bundle is kept at {}",
                errno_text(placed), (parent / old_name).string()));
        }
        ::fsync(dir);
        return io_failure(
            lv::format("cannot move the new bundle into place: {}", errno_text(placed)));
    }
    staged_holds_new = false;
    step(options.on_step, InstallStep::Swap);
    ::fsync(dir);
    remove_tree_at(dir, old_name, [&] { step(options.on_step, InstallStep::CleanUp); });
    ::fsync(dir);
    return {};
}

namespace {

// Runs the helper through pkexec, feeding it the signature and the archive
// from a thread of its own, so that neither side waits for the other.
Result<int> run_helper(CommandRunner& runner, const fs::path& helper, const fs::path& target,
                       int archive_fd, const std::string& signature) {
    // One end becomes the helper's standard input, the other is written by the feeder thread.
    UniqueFd ours;
    UniqueFd theirs;
    if (!os::stream_socket_pair(ours, theirs))
        return fail(errno_text());
    // The thread borrows both descriptors as plain numbers, so it must be joined before `ours` is
    // closed.
    std::thread feeder([fd = ours.get(), archive_fd, header = helper_input_header(signature)] {
        const auto send_all = [fd](const char* data, size_t size) {
            while (size > 0) {
                // May take only part of the data, so the loop advances by what was sent. A peer
                // that is gone shows up as an error here, not as a SIGPIPE that would kill the
                // program.
                const ssize_t n = os::send_without_signal(fd, data, size, false);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;  // the helper stopped reading
                data += n;
                size -= static_cast<size_t>(n);
            }
            return true;
        };
        if (!send_all(header.data(), header.size()))
            return;
        std::vector<char> buffer(64 * 1024);
        for (off_t pos = 0;;) {
            // pread() keeps its own position, so the archive is sent from byte 0 wherever the
            // descriptor stands. 150000 bytes go out as 65536, 65536 and 18928; the next read
            // gives 0 and ends the loop, and the shutdown below signals the end of input.
            const ssize_t n = ::pread(archive_fd, buffer.data(), buffer.size(), pos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || !send_all(buffer.data(), static_cast<size_t>(n)))
                break;
            pos += n;
        }
        ::shutdown(fd, SHUT_WR);
    });
    // Blocks until the helper exits. Feeding from this same thread would hang as soon as the
    // socket's buffer was full.
    auto status = runner.run({"pkexec", helper.string(), "install", target.string()}, theirs.get());
    // The helper has ended: a feeder still sending finds nobody reading.
    theirs.reset();
    ::shutdown(ours.get(), SHUT_RDWR);
    // A std::thread destroyed without being joined terminates the program; the shutdown just above
    // makes sure that a blocked send returns.
    feeder.join();
    return status;
}

}  // namespace

// Blocks until the bundle is replaced or the attempt has failed, including any time the user
// spends at the pkexec prompt. An empty `executable`, `runner` or `helper` in the environment
// selects the running program, real processes and the helper beside the executable.
Result<void> install(int archive_fd, const fs::path& bundle,
                     const InstallEnvironment& environment) {
    CommandRunner& runner = environment.runner ? *environment.runner : process_runner();
    std::error_code ec;
    fs::path executable = environment.executable;
    if (executable.empty()) {
        const auto running = executable_path();
        if (!running)
            return io_failure("cannot find the running program");
        executable = *running;
    }
    LV_TRY(check_replaceable_bundle(bundle, executable, environment.identifier));
    // Canonical, so that a bundle reached through a symbolic link is
    // replaced itself, not the link.
    const fs::path target = fs::canonical(bundle, ec);
    if (ec)
        return io_failure(lv::format("{}: {}", bundle.string(), ec.message()));
    const fs::path parent = target.parent_path();

    // Holds 0 when the parent directory can be written, otherwise the errno that says why not. The
    // parent decides because the swap changes its entries.
    int not_writable = 0;
    if (environment.can_write) {
        // The callback answers only yes or no; EACCES stands for no and leads to the helper.
        not_writable = environment.can_write(parent) ? 0 : EACCES;
    } else if (::access(parent.c_str(), W_OK) != 0) {
        not_writable = errno;
    }
    if (not_writable == 0) {
        LV_TRY(replace_bundle(
            archive_fd, target,
            BundleMarker{.identifier = environment.identifier, .version = environment.version},
            {.on_step = environment.on_step,
             .exchange = environment.exchange,
             .rename = environment.rename}));
    } else if (not_writable == EROFS) {
        // No administrator can write there either.
        return io_failure(lv::format("cannot replace {}: {}", bundle.string(), errno_text(EROFS)));
    } else {
        // Links are resolved first, so for /usr/bin/app pointing to /opt/app/bin/app the helper is
        // looked for in /opt/app/bin.
        const fs::path helper =
            environment.helper.empty()
                ? fs::weakly_canonical(executable, ec).parent_path() / kInstallHelperName
                : environment.helper;
        const auto ran = run_helper(runner, helper, target, archive_fd, environment.signature);
        // A helper that could not be started, a dismissed password prompt and a refusal by the
        // helper all give this one message.
        if (!ran || *ran != 0)
            return io_failure("Failed to move the new app into place");
    }
    (void)runner.run({"touch", bundle.string()}, -1);
    // The result of touch is dropped: the bundle has been replaced by then, and its failure must
    // not be reported as a failed installation.
    return {};
}

// Puts the bytes into an anonymous memory file so that both overloads share one path. The
// descriptor stays open until the other overload returns, which is after the feeder thread has
// finished with it.
Result<void> install(std::span<const std::uint8_t> archive_bytes, const fs::path& bundle,
                     const InstallEnvironment& environment) {
    const UniqueFd fd = os::anonymous_memory_file("update-archive");
    if (!fd)
        return io_failure(errno_text());
    size_t done = 0;
    // A write may take fewer bytes than offered, so the rest is offered again from `done`.
    while (done < archive_bytes.size()) {
        const ssize_t n =
            ::write(fd.get(), archive_bytes.data() + done, archive_bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return io_failure(errno_text());
        done += static_cast<size_t>(n);
    }
    return install(fd.get(), bundle, environment);
}

}  // namespace lv::update
