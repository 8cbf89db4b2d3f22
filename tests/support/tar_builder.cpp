/*
 * Collects archive entries in a list and turns them into gzip-compressed tar bytes on request. The
 * chainable adders only append to the list, so entries are written in the order of the calls, and
 * repeated or odd names are not checked here. gzip_tar feeds the list through libarchive, which
 * hands its output to a callback that appends to a string. It leaves the list alone, so it can be
 * called again.
 */
#include "tests/support/tar_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace lv::test {
namespace {

// libarchive's write callback; `out` is the string given to archive_write_open. Returning the full
// size reports the whole block as written.
la_ssize_t append(archive*, void* out, const void* data, size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

TarBuilder& TarBuilder::directory(std::string name, unsigned mode, std::time_t mtime) {
    m_entries.push_back({Kind::Directory, std::move(name), {}, mode, mtime});
    return *this;
}

TarBuilder& TarBuilder::file(std::string name, std::string contents, unsigned mode,
                             std::time_t mtime) {
    m_entries.push_back({Kind::File, std::move(name), std::move(contents), mode, mtime});
    return *this;
}

// The target travels in `contents`, so an entry never has both data and a link target.
TarBuilder& TarBuilder::symlink(std::string name, std::string target) {
    m_entries.push_back({Kind::Symlink, std::move(name), std::move(target), 0777, 1700000000});
    return *this;
}

TarBuilder& TarBuilder::hardlink(std::string name, std::string target) {
    m_entries.push_back({Kind::Hardlink, std::move(name), std::move(target), 0644, 1700000000});
    return *this;
}

TarBuilder& TarBuilder::device(std::string name) {
    m_entries.push_back({Kind::Device, std::move(name), {}, 0600, 1700000000});
    return *this;
}

std::string TarBuilder::gzip_tar() const {
    std::string out;
    // Declared after `out` so that it is destroyed first: freeing an archive that an exception
    // left open may still write through the callback into `out`.
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                              &archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
    // Keeps the last block at its real length; libarchive would otherwise pad it, leaving filler
    // after the gzip data.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open(a.get(), &out, nullptr, &append, nullptr) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(a.get()));
    }
    for (const auto& e : m_entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_mtime(entry.get(), e.mtime, 0);
        switch (e.kind) {
            case Kind::Directory:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The tar header holds the size, so it must be known before the header is written:
                // contents "abc" give 3, and three bytes follow.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.contents.size()));
                break;
            case Kind::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.contents.c_str());
                break;
            case Kind::Hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // Gets no size, because a hard link's data belongs to the entry it names.
                archive_entry_set_hardlink(entry.get(), e.contents.c_str());
                break;
            case Kind::Device:
                archive_entry_set_filetype(entry.get(), AE_IFCHR);
                archive_entry_set_rdev(entry.get(), makedev(1, 3));
                break;
        }
        archive_entry_set_perm(entry.get(), e.mode);
        // Anything short of full success throws, warnings included, so a test never gets an
        // archive with a silently altered entry.
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
            throw std::runtime_error(archive_error_string(a.get()));
        }
        if (e.kind == Kind::File && !e.contents.empty()) {
            archive_write_data(a.get(), e.contents.data(), e.contents.size());
        }
    }
    // Flushes the end-of-archive marker and the gzip trailer into `out` before it is returned.
    archive_write_close(a.get());
    return out;
}

}  // namespace lv::test
