#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "base/log.h"
#include "base/text_format.h"

extern char** environ;

namespace lv::update {
namespace fs = std::filesystem;

const char* const kPrivilegedMoveScript =
    "mv -f -T -- \"$1\" \"$3\" || exit 1\n"
    "if mv -f -T -- \"$2\" \"$1\"; then rm -rf -- \"$3\"; exit 0; fi\n"
    "mv -f -T -- \"$3\" \"$1\"\n"
    "exit 1\n";

namespace {

// The gzip stream is handed to the extractor in pieces of this size.
constexpr size_t kReadBufferSize = 32 * 1024;

class ProcessRunner final : public CommandRunner {
  public:
    Result<int> run(const std::vector<std::string>& argv) override {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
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

// Removes a tree that may hold directories without write permission.
void remove_tree(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec)))
        return;
    if (fs::is_directory(fs::symlink_status(root, ec))) {
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
    }
    fs::remove_all(root, ec);
    if (ec)
        log::warn(lv::format("could not remove {}: {}", root.string(), ec.message()));
}

Result<fs::path> make_temp_dir(const fs::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        return fail(lv::format("cannot create a directory in {}: {}", parent.string(),
                               std::strerror(errno)));
    }
    return fs::path(pattern);
}

// The directory for the two temporary directories: the temporary directory,
// unless it is on another file system than the bundle, whose parent then
// serves when it is writable (renames do not cross file systems).
fs::path staging_dir(const fs::path& temp, const fs::path& bundle) {
    const fs::path parent = bundle.parent_path();
    struct stat ts {
    }, ps{};
    if (stat(temp.c_str(), &ts) == 0 && stat(parent.c_str(), &ps) == 0 && ts.st_dev != ps.st_dev &&
        access(parent.c_str(), W_OK) == 0) {
        std::error_code ec;
        const auto canonical = fs::canonical(parent, ec);
        if (!ec)
            return canonical;
    }
    return temp;
}

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

struct Source {
    std::span<const std::uint8_t> bytes;
    size_t pos = 0;

    static la_ssize_t read(archive*, void* self_ptr, const void** buffer) {
        auto* self = static_cast<Source*>(self_ptr);
        const size_t n = std::min(kReadBufferSize, self->bytes.size() - self->pos);
        *buffer = self->bytes.data() + self->pos;
        self->pos += n;
        return static_cast<la_ssize_t>(n);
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

// Extracts into `dir`, which exists, is canonical and empty.
UpdateResult<void> extract(std::span<const std::uint8_t> bytes, const fs::path& dir) {
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out)
        return io_failure("cannot create the archive reader");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    Source source{bytes};
    if (archive_read_open(in.get(), &source, nullptr, &Source::read, nullptr) != ARCHIVE_OK) {
        return io_failure(
            lv::format("cannot read the update archive: {}", archive_error_string(in.get())));
    }

    std::optional<mode_t> root_mode;
    std::optional<timespec> root_mtime;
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

        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            return io_failure(lv::format("cannot write {}: {}", target.string(),
                                         archive_error_string(out.get())));
        }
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
                if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
                    return io_failure(lv::format("cannot write {}: {}", target.string(),
                                                 archive_error_string(out.get())));
                }
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            return io_failure(lv::format("cannot write {}: {}", target.string(),
                                         archive_error_string(out.get())));
        }
    }
    // Directory modes and times are set last, once their contents are written.
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return io_failure(
            lv::format("cannot finish the extraction: {}", archive_error_string(out.get())));
    }
    if (chmod(dir.c_str(), root_mode.value_or(0755)) != 0) {
        return io_failure(
            lv::format("cannot set the mode of {}: {}", dir.string(), std::strerror(errno)));
    }
    if (root_mtime) {
        const timespec times[2] = {{0, UTIME_OMIT}, *root_mtime};
        utimensat(AT_FDCWD, dir.c_str(), times, 0);
    }
    return {};
}

// Directories that hold other programs' files or the system's: replacing one
// wholesale would destroy far more than an application.
// clang-format off
constexpr const char* kSystemDirectories[] = {
    "/", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
    "/usr", "/usr/bin", "/usr/sbin", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libexec",
    "/usr/share", "/usr/local", "/usr/local/bin", "/usr/local/sbin", "/usr/local/lib",
    "/usr/local/libexec", "/usr/local/share", "/opt", "/etc", "/var", "/var/lib", "/tmp",
    "/var/tmp", "/home", "/root", "/srv", "/boot", "/dev", "/proc", "/sys", "/run", "/mnt",
    "/media", "/snap",
};
// The same within a home directory: places a downloaded program may be run
// from, which hold much else besides.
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
    if (out.filename().empty() && out.has_relative_path())
        out = out.parent_path();
    return out;
}

// True when `inner` is `outer` or lies below it.
bool is_within(const fs::path& inner, const fs::path& outer) {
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
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        homes.emplace_back(found->pw_dir);
    }
    return homes;
}

}  // namespace

UpdateResult<void> check_replaceable_bundle(const fs::path& bundle, const fs::path& executable) {
    std::error_code ec;
    const fs::path dir = fs::canonical(bundle, ec);
    if (ec) {
        return io_failure(lv::format("cannot resolve the installed bundle {}: {}", bundle.string(),
                                     ec.message()));
    }
    const auto refuse = [&](std::string_view why) {
        return io_failure(lv::format("refusing to replace {}: {}", bundle.string(), why));
    };
    const auto system_directory = "it is a system or shared directory, not an application bundle";
    for (const char* system : kSystemDirectories) {
        if (dir == resolved(system))
            return refuse(system_directory);
    }
    if (const auto temp = fs::temp_directory_path(ec); !ec && dir == resolved(temp))
        return refuse(system_directory);
    for (const auto& home_path : home_directories()) {
        const fs::path home = resolved(home_path);
        if (is_within(home, dir))
            return refuse("it is or holds the home directory, not an application bundle");
        for (const char* name : kHomeDirectories) {
            if (dir == resolved(home / name))
                return refuse(system_directory);
        }
    }
    const fs::path program = resolved(executable);
    if (program == dir || !is_within(program, dir)) {
        return refuse(
            lv::format("the running program {} is not inside it, so it is not the "
                       "application's bundle",
                       program.string()));
    }
    return {};
}

CommandRunner& process_runner() {
    static ProcessRunner runner;
    return runner;
}

UpdateResult<void> install(std::span<const std::uint8_t> archive_bytes, const fs::path& bundle,
                           const InstallEnvironment& environment) {
    CommandRunner& runner = environment.runner ? *environment.runner : process_runner();
    const auto rename_path = [&](const fs::path& from, const fs::path& to) -> std::error_code {
        if (environment.rename)
            return environment.rename(from, to);
        if (::rename(from.c_str(), to.c_str()) != 0)
            return {errno, std::generic_category()};
        return {};
    };

    std::error_code ec;
    fs::path executable = environment.executable;
    if (executable.empty()) {
        executable = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return io_failure(lv::format("cannot find the running program: {}", ec.message()));
    }
    if (auto replaceable = check_replaceable_bundle(bundle, executable); !replaceable)
        return replaceable;

    fs::path temp =
        environment.temp_dir.empty() ? fs::temp_directory_path(ec) : environment.temp_dir;
    if (ec)
        return io_failure(ec.message());
    // Canonical, so that no part of the extraction path is a symbolic link.
    temp = fs::canonical(temp, ec);
    if (ec)
        return io_failure(lv::format("{}: {}", temp.string(), ec.message()));
    const fs::path staging = staging_dir(temp, bundle);

    auto backup_dir = make_temp_dir(staging, "shell_current_app");
    if (!backup_dir)
        return io_failure(backup_dir.error().message);
    auto extract_dir = make_temp_dir(staging, "shell_updated_app");
    if (!extract_dir) {
        remove_tree(*backup_dir);
        return io_failure(extract_dir.error().message);
    }
    bool keep_backup = false;
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        remove_tree(*extract_dir);
        if (!keep_backup)
            remove_tree(*backup_dir);
    }};

    if (auto extracted = extract(archive_bytes, *extract_dir); !extracted)
        return extracted;

    const fs::path old_bundle = *backup_dir / "current_app";
    std::error_code moved = rename_path(bundle, old_bundle);
    const bool denied =
        moved == std::errc::permission_denied || moved == std::errc::operation_not_permitted ||
        moved == std::errc::read_only_file_system ||
        (moved == std::errc::cross_device_link && access(bundle.parent_path().c_str(), W_OK) != 0);

    if (!moved) {
        if (fs::exists(fs::symlink_status(bundle, ec)))
            remove_tree(bundle);
        if (const auto placed = rename_path(*extract_dir, bundle); placed) {
            // The previous bundle goes back where it was.
            if (const auto back = rename_path(old_bundle, bundle); back) {
                keep_backup = true;
                log::error(
                    lv::format("the previous bundle could not be moved back and is kept at {}",
                               old_bundle.string()));
                return io_failure(lv::format(
                    "cannot move the new bundle into place: {}; the previous bundle is kept at {}",
                    placed.message(), old_bundle.string()));
            }
            return io_failure(
                lv::format("cannot move the new bundle into place: {}", placed.message()));
        }
    } else if (denied) {
        const auto ran =
            runner.run({"pkexec", "/bin/sh", "-c", kPrivilegedMoveScript, "shell-update",
                        bundle.string(), extract_dir->string(), old_bundle.string()});
        if (!ran || *ran != 0) {
            if (!fs::exists(fs::symlink_status(bundle, ec)) &&
                fs::exists(fs::symlink_status(old_bundle, ec)) && rename_path(old_bundle, bundle)) {
                keep_backup = true;
                log::error(lv::format("the previous bundle is kept at {}", old_bundle.string()));
            }
            return io_failure("Failed to move the new app into place");
        }
    } else {
        return io_failure(lv::format("cannot move {} aside: {}", bundle.string(), moved.message()));
    }

    (void)runner.run({"touch", bundle.string()});
    return {};
}

}  // namespace lv::update
