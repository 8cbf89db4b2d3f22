/*
 * Walks, changes and deletes directory trees through open descriptors, so that a name is looked up
 * in a directory already held open and a parent renamed meanwhile cannot redirect the work. walk()
 * does the recursion for give_owner() and flush_tree(), which pass it a callback and then handle
 * the root themselves; it stops at the first error. Removal has a recursion of its own,
 * remove_children(), which carries on past failures.
 */
#include "update/file_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/directory.h"
#include "base/log.h"
#include "base/os_calls.h"
#include "base/random.h"
#include "base/text_format.h"

namespace lv::update {
namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW only guards the last component of a path. It is enough here because these flags are
// used with one name at a time.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<Error> io_failure(std::string message) {
    return fail(ErrorCode::IoFailure, std::move(message));
}

std::string random_name(const std::string& prefix) {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // `sizeof kChars - 1` leaves out the terminating zero, so the index runs from 0 to 61. The
    // name may already be taken; callers find that out through EEXIST.
    std::string name = prefix;
    for (int i = 0; i < 6; ++i)
        name += kChars[random_u32() % (sizeof kChars - 1)];
    return name;
}

// Opens the directory `name` in `dir` for removal; one without read or search
// permission is given them first (it is ours to remove). Never follows a link:
// the mode change does not follow one either.
UniqueFd open_for_removal(int dir, const char* name) {
    UniqueFd sub(::openat(dir, name, kDirectoryFlags));
    if (!sub && errno == EACCES && ::fchmodat(dir, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
        sub.reset(::openat(dir, name, kDirectoryFlags));
    // A directory of mode 0555 opens at the first try, yet nothing in it could be unlinked without
    // write permission, so the mode is widened here as well.
    if (sub)
        (void)::fchmod(sub.get(), 0700);
    return sub;
}

void remove_children(int dir, const std::function<void()>& after_first, bool& first_done) {
    const auto names = directory_entries(dir);
    if (!names)
        return;
    for (const auto& name : *names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The removal below is tried even when the directory could not be opened, as it still
            // succeeds on an empty one.
            if (const UniqueFd sub = open_for_removal(dir, name.c_str()))
                remove_children(sub.get(), after_first, first_done);
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dir, name.c_str(), 0);
        }
        // The flag is shared by the whole recursion. Subdirectories are emptied before this point,
        // so for a/b the callback runs after b, not after a.
        if (!first_done) {
            first_done = true;
            if (after_first)
                after_first();
        }
    }
}

}  // namespace

std::expected<UniqueFd, BeneathError> open_beneath(int root, std::span<const std::string> parts,
                                                   Create create) {
    // Works on a duplicate, so that the caller's `root` stays open when `current` is replaced.
    // With no parts the result is simply this duplicate.
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return std::unexpected(BeneathError{BeneathError::Kind::Other, errno_text()});
    for (const auto& part : parts) {
        UniqueFd next(::openat(current.get(), part.c_str(), kDirectoryFlags));
        if (!next && errno == ENOENT && create == Create::Yes) {
            // EEXIST means that someone else made the entry since the failed open. The second
            // openat then decides whether it is a real directory.
            if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                return std::unexpected(BeneathError{BeneathError::Kind::Other, errno_text()});
            next.reset(::openat(current.get(), part.c_str(), kDirectoryFlags));
        }
        if (!next) {
            // Saved first, since fstatat may overwrite errno. ENOTDIR is also what a plain file
            // gives, so only the lstat can tell that a link was in the way.
            const int error = errno;
            struct stat st {};
            if ((error == ELOOP || error == ENOTDIR) &&
                ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                return std::unexpected(BeneathError{BeneathError::Kind::Link, errno_text(error)});
            }
            return std::unexpected(BeneathError{BeneathError::Kind::Other, errno_text(error)});
        }
        current = std::move(next);
    }
    return current;
}

Result<void> walk(int dir, const fs::path& where, const Visit& visit) {
    const auto names = directory_entries(dir);
    if (!names)
        return io_failure(lv::format("cannot read {}: {}", where.string(), errno_text()));
    for (const auto& name : *names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return io_failure(
                lv::format("cannot read {}: {}", (where / name).string(), errno_text()));
        if (S_ISDIR(st.st_mode)) {
            const UniqueFd sub(::openat(dir, name.c_str(), kDirectoryFlags));
            if (!sub) {
                return io_failure(
                    lv::format("cannot open {}: {}", (where / name).string(), errno_text()));
            }
            LV_TRY(walk(sub.get(), where / name, visit));
        }
        // Comes after the descent, with the lstat taken before it. flush_tree() depends on this
        // order to flush a directory after its contents.
        LV_TRY(visit(dir, name.c_str(), st));
    }
    return {};
}

Result<void> give_owner(int root, const fs::path& where, uid_t uid, gid_t gid) {
    LV_TRY(walk(root, where, [&](int dir, const char* name, const struct stat&) {
        if (::fchownat(dir, name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
            return Result<void>(io_failure(
                lv::format("cannot give {} its owner: {}", (where / name).string(), errno_text())));
        }
        return Result<void>();
    }));
    // walk() reports only what lies below the root, so the root needs its own call.
    if (::fchown(root, uid, gid) != 0)
        return io_failure(lv::format("cannot give {} its owner: {}", where.string(), errno_text()));
    return {};
}

Result<void> flush_tree(int root, const fs::path& where, const std::function<void()>& after_first) {
    bool first = true;
    LV_TRY(walk(root, where, [&](int dir, const char* name, const struct stat& st) {
        // Skipping other kinds also matters for a FIFO, where opening for reading would wait for a
        // writer.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return Result<void>();  // links live in their directory
        const UniqueFd entry(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!entry || ::fsync(entry.get()) != 0) {
            return Result<void>(io_failure(
                lv::format("cannot flush {}: {}", (where / name).string(), errno_text())));
        }
        if (first) {
            first = false;
            if (after_first)
                after_first();
        }
        return Result<void>();
    }));
    if (::fsync(root) != 0)
        return io_failure(lv::format("cannot flush {}: {}", where.string(), errno_text()));
    return {};
}

void remove_tree_at(int dir, const std::string& name, const std::function<void()>& after_first) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // A link is unlinked itself, whatever it points to. `after_first` is not called here, as there
    // is nothing below the entry.
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dir, name.c_str(), 0);
        return;
    }
    if (const UniqueFd sub = open_for_removal(dir, name.c_str()))
        remove_contents(sub.get(), after_first);
    // Failures further down are not logged one by one. They show up here, because a directory that
    // still has entries cannot be removed.
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        log::warn(lv::format("could not remove {}: {}", name, errno_text()));
}

void remove_contents(int dir, const std::function<void()>& after_first) {
    bool first_done = false;
    remove_children(dir, after_first, first_done);
}

void remove_tree(const fs::path& root, const std::function<void()>& after_first) {
    // A bare name such as "app" has no parent path and is looked up in the current directory.
    const fs::path parent = root.has_parent_path() ? root.parent_path() : fs::path(".");
    const UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        if (errno != ENOENT)
            log::warn(lv::format("could not remove {}: {}", root.string(), errno_text()));
        return;
    }
    remove_tree_at(dir.get(), root.filename().string(), after_first);
}

Result<UniqueFd> unnamed_file_at(int dir, const std::string& prefix) {
    UniqueFd fd = os::open_unnamed_file(dir);
    if (fd)
        return fd;
    // These errors are taken to mean that unnamed files are not supported. Any other, such as a
    // full disk, is reported without trying the fallback.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return fail(errno_text());
    // No unnamed files here: a name for an instant, then none.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = random_name(prefix);
        fd.reset(
            ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            ::unlinkat(dir, name.c_str(), 0);
            // The open descriptor keeps the file alive without a name; its space is freed when the
            // last descriptor closes, even after a crash.
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return fail(errno_text());
}

Result<std::pair<std::string, UniqueFd>> make_directory_at(int dir, const std::string& prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = random_name(prefix);
        if (::mkdirat(dir, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return fail(errno_text());
        }
        UniqueFd fd(::openat(dir, name.c_str(), kDirectoryFlags));
        if (!fd) {
            // Kept before the clean-up, whose unlinkat could replace the errno that explains the
            // failure.
            const int error = errno;
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
            return fail(errno_text(error));
        }
        return std::pair{std::move(name), std::move(fd)};
    }
    // The loop runs out only when all 100 names were taken, so the error is given explicitly
    // instead of read from errno.
    return fail(errno_text(EEXIST));
}

}  // namespace lv::update
