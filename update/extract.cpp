/*
 * Unpacks a gzip-compressed tar archive below an open directory, and can read one small file out
 * of such an archive without unpacking it. Both ways stream the archive through libarchive from a
 * descriptor and drop the top-level component of the entry names. During extraction, entry() works
 * relative to directory descriptors, refuses paths that lead through symbolic links and queues the
 * directories it meets; finish() has to follow the last entry to give them their modes and times.
 * The first error ends the run and leaves in place what was already written.
 */
#include "update/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/text_format.h"
#include "base/unique_fd.h"
#include "update/file_tree.h"

namespace lv::update {
namespace fs = std::filesystem;

namespace {

// The gzip stream is handed to the reader in pieces of this size.
constexpr size_t kReadBufferSize = 32 * 1024;

std::unexpected<Error> io_failure(std::string message) {
    return fail(ErrorCode::IoFailure, std::move(message));
}

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;

// The archive, read with pread so that the file offset is nobody's concern.
struct Source {
    int fd;
    off_t pos = 0;
    // Lent to libarchive until its next read, and the reader also keeps the address of the Source
    // itself. A Source must therefore stay where it is and outlive its reader; the callers declare
    // it first for that.
    std::vector<char> buffer = std::vector<char>(kReadBufferSize);

    static la_ssize_t read(archive* a, void* self_ptr, const void** out) {
        auto* self = static_cast<Source*>(self_ptr);
        for (;;) {
            const ssize_t n =
                ::pread(self->fd, self->buffer.data(), self->buffer.size(), self->pos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                archive_set_error(a, errno, "cannot read the update archive: %s",
                                  errno_text().c_str());
                return -1;
            }
            // At the end of the file n is 0, which tells libarchive that the stream is over.
            self->pos += n;
            *out = self->buffer.data();
            return n;
        }
    }
};

std::string reader_error(archive* in) {
    const char* text = archive_error_string(in);
    return lv::format("cannot read the update archive: {}", text ? text : "unknown error");
}

Result<Reader> open_reader(Source& source) {
    Reader in(archive_read_new());
    if (!in)
        return io_failure("cannot create the archive reader");
    // Only gzip and tar are enabled, so an archive in another compression or container, such as xz
    // or zip, ends in an error.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open(in.get(), &source, nullptr, &Source::read, nullptr) != ARCHIVE_OK)
        return io_failure(reader_error(in.get()));
    return in;
}

// The components of an entry name below the archive's top-level directory.
// Refuses absolute names and "..".
Result<std::vector<std::string>> inner_components(const char* raw) {
    if (!raw)
        return fail("an archive entry has no name");
    const std::string_view name(raw);
    if (name.starts_with('/'))
        return fail(lv::format("refusing archive entry `{}`: absolute path", name));
    // For example, "App/./lib//core.so" gives "lib" and "core.so", and "App/" gives an empty list.
    // The first non-empty component is dropped whatever it is, so "./App/x" gives "App" and "x";
    // only ".." is refused even in that place.
    std::vector<std::string> parts;
    size_t start = 0;
    bool first = true;
    // start may equal the size, after a trailing slash or for an empty name: substr() then gives
    // an empty part and the loop ends after it.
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

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& part : parts)
        p /= part;
    return p;
}

// Needs at least one part, since size() - 1 would wrap for an empty list; the callers deal with
// that case first.
std::span<const std::string> parents_of(const std::vector<std::string>& parts) {
    return {parts.data(), parts.size() - 1};
}

std::optional<timespec> mtime_of(archive_entry* entry) {
    if (!archive_entry_mtime_is_set(entry))
        return std::nullopt;
    return timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
}

// Leaves the access time alone. A time that cannot be set does not fail the extraction.
void set_mtime(int fd, const std::optional<timespec>& mtime) {
    if (!mtime)
        return;
    const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    (void)::futimens(fd, times);
}

// Writes the data of the current entry into `fd`, at the offsets the archive
// gives (sparse files keep their holes).
Result<void> write_data(archive* in, int fd, const fs::path& target, la_int64_t size) {
    la_int64_t end = 0;
    for (;;) {
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &length, &offset);
        if (r == ARCHIVE_EOF)
            break;
        // Results down to ARCHIVE_WARN still let reading go on; only ARCHIVE_FAILED and
        // ARCHIVE_FATAL lie below it.
        if (r < ARCHIVE_WARN)
            return io_failure(reader_error(in));
        const auto* bytes = static_cast<const char*>(block);
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pwrite(fd, bytes + done, length - done,
                                       static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return io_failure(lv::format("cannot write {}: {}", target.string(), errno_text()));
            done += static_cast<size_t>(n);
        }
        end = std::max(end, offset + static_cast<la_int64_t>(length));
    }
    // A hole at the end of a sparse file has no block to write, so the length is set here: with a
    // size of 10000 and the last block ending at 4096, the file grows to 10000 and reads as zeros
    // from there.
    if (size > end && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return io_failure(lv::format("cannot write {}: {}", target.string(), errno_text()));
    return {};
}

// Makes room for a new entry `leaf` in `parent`: a file or link there goes;
// a directory stays and is an error unless `keep_directory`.
Result<bool> clear_place(int parent, const std::string& leaf, const fs::path& target,
                         bool keep_directory) {
    struct stat st {};
    // Any failure counts as an empty place; if something other than a missing name caused it, the
    // caller's own create call has to report it.
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        // Answers true only for a directory that was kept, which tells entry() not to create it
        // again.
        if (keep_directory)
            return true;
        return io_failure(lv::format("cannot write {}: {}", target.string(), errno_text(EISDIR)));
    }
    if (::unlinkat(parent, leaf.c_str(), 0) != 0)
        return io_failure(lv::format("cannot write {}: {}", target.string(), errno_text()));
    return false;
}

// A directory that is already in place but whose mode and time from the archive wait for finish().
// The top-level directory is not among these; m_root_mode and m_root_mtime hold its values.
struct PendingDirectory {
    std::vector<std::string> parts;
    mode_t mode;
    std::optional<timespec> mtime;
};

// The state of one extraction. It borrows the directory descriptor and only refers to the path and
// the options, so all three must outlive it. Call entry() for the headers in archive order, each
// while the reader still stands at it, then finish() once.
class Extraction {
  public:
    Extraction(int dir, const fs::path& where, const ExtractOptions& options)
        : m_dir(dir), m_where(where), m_options(options) {}

    Result<void> entry(archive* in, archive_entry* entry) {
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        auto parts = inner_components(raw);
        if (!parts)
            return io_failure(parts.error().message);
        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        // A hard link is known by its link name, not by its type, so the type is not held against
        // it.
        if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            return io_failure(lv::format(
                "refusing archive entry `{}`: only directories, files and links are allowed",
                name));
        }
        // Drops the set-user-ID, set-group-ID and sticky bits, then applies the mask: 04777 with a
        // mask of 0755 becomes 0755.
        const mode_t mode = archive_entry_perm(entry) & 0777 & m_options.mode_mask;
        if (parts->empty()) {
            // The top-level directory is the extraction directory itself.
            if (type == AE_IFDIR && !hardlink) {
                m_root_mode = mode;
                m_root_mtime = mtime_of(entry);
            }
            // A file or link with no component below the top level also ends here and is passed
            // over without an error.
            return {};
        }
        const fs::path target = join(m_where, *parts);
        const auto through_link = [&] {
            return io_failure(lv::format(
                "refusing archive entry `{}`: it would be written through a symbolic link", name));
        };
        // The later calls name just the leaf, relative to this descriptor, and so do not walk the
        // path again. The full target path serves only the error messages.
        auto parent = open_beneath(m_dir, parents_of(*parts), Create::Yes);
        if (!parent) {
            if (parent.error().kind == BeneathError::Kind::Link)
                return through_link();
            return io_failure(
                lv::format("cannot write {}: {}", target.string(), parent.error().message));
        }
        const int at = parent->get();
        const std::string& leaf = parts->back();
        struct stat existing {};
        // open_beneath() looks after the parents, this test after the leaf. A name already taken
        // by a symbolic link refuses whatever comes next under it, a repeat of the same link
        // included.
        if (::fstatat(at, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(existing.st_mode)) {
            return through_link();
        }

        if (hardlink) {
            LV_TRY(link(at, leaf, name, hardlink, target));
        } else if (type == AE_IFDIR) {
            LV_TRY_ASSIGN(const bool there, clear_place(at, leaf, target, true));
            // With 0700 the contents can be created even when the archive gives a mode without
            // write permission, such as 0555; that mode comes in finish().
            if (!there && ::mkdirat(at, leaf.c_str(), 0700) != 0)
                return io_failure(lv::format("cannot write {}: {}", target.string(), errno_text()));
            m_directories.push_back({std::move(*parts), mode, mtime_of(entry)});
        } else if (type == AE_IFREG) {
            LV_TRY(clear_place(at, leaf, target, false));
            // The name has just been cleared, so O_EXCL insists on a new file: anything that
            // appears there in between is an error and is not written to.
            const UniqueFd file(::openat(
                at, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file)
                return io_failure(lv::format("cannot write {}: {}", target.string(), errno_text()));
            LV_TRY(write_data(in, file.get(), target, archive_entry_size(entry)));
            if (::fchmod(file.get(), mode) != 0)
                return io_failure(lv::format("cannot write {}: {}", target.string(), errno_text()));
            // Comes after the data, because a write would set the modification time anew.
            set_mtime(file.get(), mtime_of(entry));
            // Started now, so that the flush before the swap finds most of it done.
            ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        } else {
            const char* link_target = archive_entry_symlink(entry);
            if (!link_target)
                return io_failure(
                    lv::format("cannot read archive entry `{}`: no link target", name));
            LV_TRY(clear_place(at, leaf, target, false));
            // The link text is stored as the archive gives it; a later entry whose path runs
            // through this link is refused.
            if (::symlinkat(link_target, at, leaf.c_str()) != 0)
                return io_failure(lv::format("cannot write {}: {}", target.string(), errno_text()));
        }
        // Reached once the first entry below the top level is complete. The top-level directory
        // returns earlier and does not count.
        if (!m_first_written) {
            m_first_written = true;
            if (m_options.after_first)
                m_options.after_first();
        }
        return {};
    }

    // Directory modes and times go last, once their contents are written.
    Result<void> finish() {
        // Goes backwards, so that a directory listed after its parent is done before it. Once a
        // parent had a mode without search permission, such as 0600, an ordinary user could no
        // longer open the child through it.
        for (auto it = m_directories.rbegin(); it != m_directories.rend(); ++it) {
            auto fd = open_beneath(m_dir, it->parts, Create::No);
            if (!fd || ::fchmod(fd->get(), it->mode) != 0) {
                return io_failure(lv::format("cannot set the mode of {}: {}",
                                             join(m_where, it->parts).string(),
                                             fd ? errno_text() : fd.error().message));
            }
            set_mtime(fd->get(), it->mtime);
        }
        // Done after the directories inside, for the same reason. An archive without an entry for
        // its top-level directory gets 0755 under the mask, so 0700 with a mask of 0700.
        if (::fchmod(m_dir, m_root_mode.value_or(0755 & m_options.mode_mask)) != 0) {
            return io_failure(
                lv::format("cannot set the mode of {}: {}", m_where.string(), errno_text()));
        }
        set_mtime(m_dir, m_root_mtime);
        return {};
    }

  private:
    // A hard link to an entry extracted before, never to anything outside.
    Result<void> link(int at, const std::string& leaf, const std::string& name, const char* to,
                      const fs::path& target) {
        auto to_parts = inner_components(to);
        if (!to_parts)
            return io_failure(to_parts.error().message);
        const auto leaves = [&] {
            return io_failure(lv::format(
                "refusing archive entry `{}`: its link target leaves the extraction directory",
                name));
        };
        // An empty list names the top-level directory itself. It has to be turned away before
        // parents_of() and back(), which need a last component.
        if (to_parts->empty())
            return leaves();
        auto to_parent = open_beneath(m_dir, parents_of(*to_parts), Create::No);
        if (!to_parent) {
            if (to_parent.error().kind == BeneathError::Kind::Link)
                return leaves();
            return io_failure(
                lv::format("cannot write {}: {}", target.string(), to_parent.error().message));
        }
        // Comes after the checks of the link target, so a link refused by them leaves the existing
        // file at this name alone. An entry that links to its own name fails, since its source is
        // gone when linkat() runs.
        LV_TRY(clear_place(at, leaf, target, false));
        // With flags of 0 a symbolic link as the source is not followed: the new name refers to
        // the link itself.
        if (::linkat(to_parent->get(), to_parts->back().c_str(), at, leaf.c_str(), 0) != 0)
            return io_failure(lv::format("cannot write {}: {}", target.string(), errno_text()));
        return {};
    }

    int m_dir;
    const fs::path& m_where;
    const ExtractOptions& m_options;
    std::optional<mode_t> m_root_mode;
    std::optional<timespec> m_root_mtime;
    std::vector<PendingDirectory> m_directories;
    bool m_first_written = false;
};

}  // namespace

Result<void> extract_archive(int archive_fd, int dir, const fs::path& where,
                             const ExtractOptions& options) {
    Source source{archive_fd};
    LV_TRY_ASSIGN(auto in, open_reader(source));
    Extraction extraction(dir, where, options);
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return io_failure(reader_error(in.get()));
        LV_TRY(extraction.entry(in.get(), entry));
    }
    return extraction.finish();
}

Result<std::optional<std::string>> read_archive_file(int archive_fd, const std::string& name,
                                                     size_t limit) {
    // Starts at offset 0 whatever the descriptor's own offset is, so the same descriptor can serve
    // this call and extract_archive() one after the other.
    Source source{archive_fd};
    LV_TRY_ASSIGN(auto in, open_reader(source));
    std::optional<std::string> found;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return io_failure(reader_error(in.get()));
        auto parts = inner_components(archive_entry_pathname(entry));
        if (!parts)
            return io_failure(parts.error().message);
        // Only entries directly below the top level match: for the name "version", "App/version"
        // does and "App/etc/version" does not.
        if (parts->size() != 1 || parts->front() != name)
            continue;
        // The last entry of a name is the one extraction leaves.
        found.reset();
        // A later entry of the same name that is no regular file, or is over the limit, thus
        // leaves none even if an earlier one was read. The negative test comes before the cast,
        // which would turn -1 into a huge size.
        if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) != AE_IFREG ||
            archive_entry_size(entry) < 0 ||
            static_cast<size_t>(archive_entry_size(entry)) > limit) {
            continue;
        }
        std::string text(static_cast<size_t>(archive_entry_size(entry)), '\0');
        const la_ssize_t n = archive_read_data(in.get(), text.data(), text.size());
        if (n < 0)
            return io_failure(reader_error(in.get()));
        // Cuts off the zero filling when fewer bytes arrive than the header announced. An empty
        // file gives an empty string, which is not the same as none.
        text.resize(static_cast<size_t>(n));
        found = std::move(text);
    }
    return found;
}

}  // namespace lv::update
