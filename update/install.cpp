#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/directory.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text_format.h"

extern char** environ;

namespace lv::update {
namespace fs = std::filesystem;

namespace {

// The gzip stream is handed to the extractor in pieces of this size.
constexpr size_t kReadBufferSize = 32 * 1024;

class ProcessRunner final : public CommandRunner {
  public:
    Result<int> run(const std::vector<std::string>& argv, int stdin_fd) override {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdin_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return fail(lv::format("cannot run {}: {}", argv[0], std::strerror(rc)));
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return fail(lv::format("cannot wait for {}", argv[0]));
        }
        if (!WIFEXITED(status))
            return fail(lv::format("{} did not exit normally", argv[0]));
        return WEXITSTATUS(status);
    }
};

std::unexpected<UpdateError> io_failure(std::string message) {
    return update_fail(UpdateErrorKind::IoFailure, std::move(message));
}

std::string errno_text(int error = errno) {
    return std::strerror(error);
}

// Owns a file descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd& operator=(Fd&&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

void step(const StepHook& hook, InstallStep s) {
    if (hook)
        hook(s);
}

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The archive, read with pread so that the file offset is nobody's concern.
struct Source {
    int fd;
    off_t pos = 0;
    std::vector<char> buffer = std::vector<char>(kReadBufferSize);
    int error = 0;

    static la_ssize_t read(archive* a, void* self_ptr, const void** out) {
        auto* self = static_cast<Source*>(self_ptr);
        for (;;) {
            const ssize_t n =
                ::pread(self->fd, self->buffer.data(), self->buffer.size(), self->pos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                self->error = errno;
                archive_set_error(a, errno, "cannot read the update archive: %s",
                                  std::strerror(errno));
                return -1;
            }
            self->pos += n;
            *out = self->buffer.data();
            return n;
        }
    }
};

// The components of an entry name below the archive's top-level directory.
// Refuses absolute names and "..".
Result<std::vector<std::string>> inner_components(const char* raw) {
    if (!raw)
        return fail("an archive entry has no name");
    const std::string_view name(raw);
    if (name.starts_with('/')) {
        return fail(lv::format("refusing archive entry `{}`: absolute path", name));
    }
    std::vector<std::string> parts;
    size_t start = 0;
    bool first = true;
    while (start <= name.size()) {
        const size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty())
            continue;
        if (part == "..") {
            return fail(lv::format(
                "refusing archive entry `{}`: it leaves the extraction directory", name));
        }
        if (first) {
            first = false;
            continue;
        }
        if (part != ".")
            parts.emplace_back(part);
    }
    return parts;
}

// True when writing at root/parts would go through a symbolic link: one of
// the parent directories is a link, or, with `last_too`, the path itself.
bool through_symlink(const fs::path& root, const std::vector<std::string>& parts, bool last_too) {
    fs::path p = root;
    const size_t n = last_too ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < n; ++i) {
        p /= parts[i];
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& part : parts)
        p /= part;
    return p;
}

// Starts writing a file's data to disk without waiting, so that the flush
// before the swap finds most of it done.
void start_writeback(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

// "cannot write PATH: what the extractor says: what the system says".
std::unexpected<UpdateError> write_failure(const fs::path& target, archive* out) {
    std::string message = lv::format("cannot write {}: {}", target.string(),
                                     archive_error_string(out) ? archive_error_string(out) : "");
    const int error = archive_errno(out);
    if (error > 0 && message.find(std::strerror(error)) == std::string::npos)
        message += lv::format(": {}", std::strerror(error));
    return io_failure(std::move(message));
}

// Extracts into `dir`, which exists, is canonical and empty.
UpdateResult<void> extract(int archive_fd, const fs::path& dir, const StepHook& on_step) {
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out)
        return io_failure("cannot create the archive reader");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    Source source{archive_fd};
    if (archive_read_open(in.get(), &source, nullptr, &Source::read, nullptr) != ARCHIVE_OK) {
        return io_failure(
            lv::format("cannot read the update archive: {}", archive_error_string(in.get())));
    }

    std::optional<mode_t> root_mode;
    std::optional<timespec> root_mtime;
    bool first_written = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            return io_failure(
                lv::format("cannot read the update archive: {}", archive_error_string(in.get())));
        }
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        auto parts = inner_components(archive_entry_pathname(entry));
        if (!parts)
            return io_failure(parts.error().message);
        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            return io_failure(lv::format(
                "refusing archive entry `{}`: only directories, files and links are allowed",
                name));
        }
        if (parts->empty()) {
            // The top-level directory is the extraction directory itself.
            if (type == AE_IFDIR && !hardlink) {
                root_mode = archive_entry_perm(entry) & 0777;
                if (archive_entry_mtime_is_set(entry)) {
                    root_mtime =
                        timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
                }
            }
            continue;
        }
        if (through_symlink(dir, *parts, true)) {
            return io_failure(lv::format(
                "refusing archive entry `{}`: it would be written through a symbolic link", name));
        }
        const fs::path target = join(dir, *parts);
        std::string link_target;
        if (hardlink) {
            auto link_parts = inner_components(hardlink);
            if (!link_parts)
                return io_failure(link_parts.error().message);
            if (link_parts->empty() || through_symlink(dir, *link_parts, false)) {
                return io_failure(lv::format(
                    "refusing archive entry `{}`: its link target leaves the extraction directory",
                    name));
            }
            link_target = join(dir, *link_parts).string();
            archive_entry_set_hardlink(entry, link_target.c_str());
        }
        archive_entry_set_pathname(entry, target.c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return write_failure(target, out.get());
        if (archive_entry_size(entry) > 0) {
            for (;;) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int rr = archive_read_data_block(in.get(), &block, &size, &offset);
                if (rr == ARCHIVE_EOF)
                    break;
                if (rr < ARCHIVE_WARN) {
                    return io_failure(lv::format("cannot read the update archive: {}",
                                                 archive_error_string(in.get())));
                }
                // A failed write (a full disk) is only a warning to the
                // extractor, which would go on and leave a file with holes.
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return write_failure(target, out.get());
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return write_failure(target, out.get());
        if (type == AE_IFREG && !hardlink)
            start_writeback(target);
        if (!first_written) {
            first_written = true;
            step(on_step, InstallStep::Extract);
        }
    }
    // Directory modes and times are set last, once their contents are written.
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return io_failure(
            lv::format("cannot finish the extraction: {}", archive_error_string(out.get())));
    }
    if (chmod(dir.c_str(), root_mode.value_or(0755)) != 0) {
        return io_failure(lv::format("cannot set the mode of {}: {}", dir.string(), errno_text()));
    }
    if (root_mtime) {
        const timespec times[2] = {{0, UTIME_OMIT}, *root_mtime};
        utimensat(AT_FDCWD, dir.c_str(), times, 0);
    }
    return {};
}

// Writes the marker into the new bundle, over whatever the archive put there.
UpdateResult<void> write_marker(const fs::path& dir, const BundleMarker& marker) {
    const fs::path file = dir / kBundleMarkerName;
    remove_tree(file);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return io_failure(lv::format("cannot write {}: {}", file.string(), errno_text()));
    const std::string text = marker.to_text();
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    if (!ok)
        return io_failure(lv::format("cannot write {}: {}", file.string(), errno_text(error)));
    return {};
}

// Visits every entry below the open directory `dir`, children before their
// directory, without following symbolic links. `visit` gets the directory,
// the name and the entry's lstat; it answers an error to stop.
using Visit = std::function<UpdateResult<void>(int dir, const char* name, const struct stat&)>;

UpdateResult<void> walk(int dir, const fs::path& where, const Visit& visit) {
    const auto names = directory_entries(dir);
    if (!names)
        return io_failure(lv::format("cannot read {}: {}", where.string(), errno_text()));
    for (const auto& name : *names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return io_failure(
                lv::format("cannot read {}: {}", (where / name).string(), errno_text()));
        if (S_ISDIR(st.st_mode)) {
            Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0) {
                return io_failure(
                    lv::format("cannot open {}: {}", (where / name).string(), errno_text()));
            }
            if (auto r = walk(sub.get(), where / name, visit); !r)
                return r;
        }
        if (auto r = visit(dir, name.c_str(), st); !r)
            return r;
    }
    return {};
}

UpdateResult<void> give_owner(const fs::path& root, uid_t uid, gid_t gid) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return io_failure(lv::format("cannot open {}: {}", root.string(), errno_text()));
    auto r = walk(fd.get(), root, [&](int dir, const char* name, const struct stat&) {
        if (::fchownat(dir, name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
            return UpdateResult<void>(io_failure(
                lv::format("cannot give {} its owner: {}", (root / name).string(), errno_text())));
        }
        return UpdateResult<void>();
    });
    if (!r)
        return r;
    if (::fchown(fd.get(), uid, gid) != 0)
        return io_failure(lv::format("cannot give {} its owner: {}", root.string(), errno_text()));
    return {};
}

// Flushes every file and directory of the tree, each directory after its
// contents, the root last.
UpdateResult<void> flush_tree(const fs::path& root, const StepHook& on_step) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return io_failure(lv::format("cannot open {}: {}", root.string(), errno_text()));
    bool first = true;
    auto r = walk(fd.get(), root, [&](int dir, const char* name, const struct stat& st) {
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return UpdateResult<void>();  // links live in their directory
        Fd entry(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0 || ::fsync(entry.get()) != 0) {
            return UpdateResult<void>(io_failure(
                lv::format("cannot flush {}: {}", (root / name).string(), errno_text())));
        }
        if (first) {
            first = false;
            step(on_step, InstallStep::Flush);
        }
        return UpdateResult<void>();
    });
    if (!r)
        return r;
    if (::fsync(fd.get()) != 0)
        return io_failure(lv::format("cannot flush {}: {}", root.string(), errno_text()));
    return {};
}

// A name "prefix" + 6 random characters that does not exist in `dir`.
std::string unused_name(int dir, const std::string& prefix) {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (;;) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += kChars[random_u32() % (sizeof kChars - 1)];
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return name;
    }
}

int exchange_entries(int dir, const char* from, const char* to) {
    return ::renameat2(dir, from, dir, to, RENAME_EXCHANGE);
}

int rename_entry(int dir, const char* from, const char* to) {
    return ::renameat(dir, from, dir, to);
}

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

std::optional<InstallStep> step_from_name(std::string_view name) {
    for (auto s : {InstallStep::Download, InstallStep::Verify, InstallStep::Extract,
                   InstallStep::Flush, InstallStep::Swap, InstallStep::CleanUp}) {
        if (step_name(s) == name)
            return s;
    }
    return std::nullopt;
}

CommandRunner& process_runner() {
    static ProcessRunner runner;
    return runner;
}

UpdateResult<void> replace_bundle(int archive_fd, const fs::path& bundle,
                                  const BundleMarker& marker, const SwapOptions& options) {
    auto lock = BundleLock::take(bundle, BundleLock::Wait::Block);
    if (!lock)
        return io_failure(lock.error().message);
    const int dir = lock->dir_fd();
    const fs::path parent = bundle.parent_path();
    const std::string name = bundle.filename().string();

    // Tidied here as well: the start-up tidying cannot remove what the
    // privileged helper left in a directory only an administrator may write.
    for (const auto& gone : recover_leftovers_locked(bundle, dir))
        log::debug("updater: removed the leftover " + gone.string());

    std::string staged_template =
        (parent / (leftover_prefix(bundle, Leftover::New) + "XXXXXX")).string();
    if (!::mkdtemp(staged_template.data())) {
        return io_failure(
            lv::format("cannot create a directory in {}: {}", parent.string(), errno_text()));
    }
    const fs::path staged = staged_template;
    const std::string staged_name = staged.filename().string();
    bool staged_holds_new = true;
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() {
            if (run)
                run();
        }
    } cleanup{[&] {
        if (staged_holds_new)
            remove_tree(staged);
    }};

    if (auto extracted = extract(archive_fd, staged, options.on_step); !extracted)
        return extracted;
    if (auto written = write_marker(staged, marker); !written)
        return written;
    if (options.owner) {
        if (auto owned = give_owner(staged, options.owner->first, options.owner->second); !owned)
            return owned;
    }
    if (auto flushed = flush_tree(staged, options.on_step); !flushed)
        return flushed;
    if (::fsync(dir) != 0)
        return io_failure(lv::format("cannot flush {}: {}", parent.string(), errno_text()));

    const ExchangeFn exchange = options.exchange ? options.exchange : exchange_entries;
    if (exchange(dir, staged_name.c_str(), name.c_str()) == 0) {
        staged_holds_new = false;
        step(options.on_step, InstallStep::Swap);
        if (::fsync(dir) != 0)
            log::warn(lv::format("could not flush {}: {}", parent.string(), errno_text()));
        remove_tree(staged, [&] { step(options.on_step, InstallStep::CleanUp); });
        ::fsync(dir);
        return {};
    }
    const int error = errno;
    if (!exchange_unsupported(error)) {
        return io_failure(
            lv::format("cannot swap the new bundle into place: {}", errno_text(error)));
    }

    // No exchange on this file system: the old bundle goes aside beside it
    // and comes back when the new one cannot take its place.
    const RenameFn rename = options.rename ? options.rename : rename_entry;
    const std::string old_name = unused_name(dir, leftover_prefix(bundle, Leftover::Old));
    if (rename(dir, name.c_str(), old_name.c_str()) != 0) {
        return io_failure(lv::format("cannot move {} aside: {}", bundle.string(), errno_text()));
    }
    if (rename(dir, staged_name.c_str(), name.c_str()) != 0) {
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
    remove_tree(parent / old_name, [&] { step(options.on_step, InstallStep::CleanUp); });
    ::fsync(dir);
    return {};
}

UpdateResult<void> install(int archive_fd, const fs::path& bundle,
                           const InstallEnvironment& environment) {
    CommandRunner& runner = environment.runner ? *environment.runner : process_runner();
    std::error_code ec;
    fs::path executable = environment.executable;
    if (executable.empty()) {
        executable = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return io_failure(lv::format("cannot find the running program: {}", ec.message()));
    }
    if (auto replaceable = check_replaceable_bundle(bundle, executable, environment.identifier);
        !replaceable) {
        return replaceable;
    }
    // Canonical, so that a bundle reached through a symbolic link is
    // replaced itself, not the link.
    const fs::path target = fs::canonical(bundle, ec);
    if (ec)
        return io_failure(lv::format("{}: {}", bundle.string(), ec.message()));
    const fs::path parent = target.parent_path();

    int not_writable = 0;
    if (environment.can_write) {
        not_writable = environment.can_write(parent) ? 0 : EACCES;
    } else if (::access(parent.c_str(), W_OK) != 0) {
        not_writable = errno;
    }
    if (not_writable == 0) {
        auto replaced = replace_bundle(archive_fd, target, BundleMarker{environment.identifier, {}},
                                       {.on_step = environment.on_step,
                                        .exchange = environment.exchange,
                                        .rename = environment.rename});
        if (!replaced)
            return replaced;
    } else if (not_writable == EROFS) {
        // No administrator can write there either.
        return io_failure(lv::format("cannot replace {}: {}", bundle.string(), errno_text(EROFS)));
    } else {
        const fs::path helper =
            environment.helper.empty()
                ? fs::weakly_canonical(executable, ec).parent_path() / kInstallHelperName
                : environment.helper;
        const auto ran = runner.run(
            {"pkexec", helper.string(), "install", target.string(), environment.identifier},
            archive_fd);
        if (!ran || *ran != 0)
            return io_failure("Failed to move the new app into place");
    }
    (void)runner.run({"touch", bundle.string()}, -1);
    return {};
}

UpdateResult<void> install(std::span<const std::uint8_t> archive_bytes, const fs::path& bundle,
                           const InstallEnvironment& environment) {
    Fd fd(::memfd_create("update-archive", MFD_CLOEXEC));
    if (fd.get() < 0)
        return io_failure(errno_text());
    size_t done = 0;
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
