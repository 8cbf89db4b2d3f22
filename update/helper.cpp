/*
 * Installs an update as root from a single input stream that holds the signature and then the
 * archive. install_as_root() fixes the order: the bundle's path, owners and marker are checked and
 * the lock is taken before any input is read. The archive is then copied into an unnamed file
 * while the verifier is fed the same bytes, and its contents are looked at only once the signature
 * holds. Version check and replacement use that same descriptor, so what was verified is what gets
 * installed. run_update_helper() turns the outcome into an exit status.
 */
#include "update/helper.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <optional>

#include "base/semver.h"
#include "base/text_format.h"
#include "base/unique_fd.h"
#include "update/archive_verifier.h"
#include "update/extract.h"
#include "update/file_tree.h"

namespace lv::update {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSignature = 64 * 1024;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// Standard input, read in pieces: the header lines first, then the rest.
class Input {
  public:
    explicit Input(int fd) : m_fd(fd) {}

    // The next line without its line feed; nothing at the end of input, on
    // an error or past `limit` bytes.
    std::optional<std::string> line(size_t limit) {
        // The limit bounds how long to keep reading without finding a line feed. One fill() can
        // bring up to 64 KiB, so the buffer may briefly hold far more than `limit`.
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string out = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return out;
            }
            if (m_buffer.size() > limit || !fill())
                return std::nullopt;
        }
    }

    std::optional<std::string> bytes(size_t count) {
        // Reading may go past `count`; the surplus stays in the buffer, where next() finds the
        // start of the archive.
        while (m_buffer.size() < count) {
            if (!fill())
                return std::nullopt;
        }
        std::string out = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        return out;
    }

    // The next piece of the rest; empty at the end. Fails on a read error.
    Result<std::string> next() {
        // A failed fill() with `m_error` still 0 is the end of input, and the empty buffer
        // returned below tells the caller so.
        if (m_buffer.empty() && !fill() && m_error != 0)
            return fail(errno_text(m_error));
        // The first call hands out what was read ahead with the header. The buffer must be left
        // empty, or the next call would return the same bytes again.
        return std::exchange(m_buffer, {});
    }

  private:
    bool fill() {
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // Both the end of input and an error answer false; only an error leaves its errno here
            // for next() to report.
            if (n < 0)
                m_error = errno;
            if (n <= 0)
                return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
            return true;
        }
    }

    int m_fd;
    int m_error = 0;
    std::string m_buffer;
};

// Takes the magic line, a line such as "signature 512", then exactly 512 bytes. The archive
// follows at once with no separator, so a wrong size would shift its start.
Result<std::string> read_signature(Input& input) {
    const auto bad = [] {
        return fail("the update must come with its signature on standard input");
    };
    const auto magic = input.line(kHelperInputMagic.size());
    // line() drops the line feed, which is put back because the constant includes it.
    if (!magic || *magic + "\n" != kHelperInputMagic)
        return bad();
    const auto header = input.line(64);
    constexpr std::string_view kField = "signature ";
    if (!header || !header->starts_with(kField))
        return bad();
    size_t size = 0;
    const char* first = header->data() + kField.size();
    const char* last = header->data() + header->size();
    const auto [end, error] = std::from_chars(first, last, size);
    // The number must fill the rest of the line: "signature 12x" stops before `last` and is
    // refused, as is an empty number. The size is capped before bytes() starts to collect that
    // much in memory.
    if (error != std::errc() || end != last || first == last || size > kMaxSignature)
        return bad();
    auto signature = input.bytes(size);
    if (!signature)
        return bad();
    return std::move(*signature);
}

// Copies the rest of the input into `file`, feeding the verifier.
Result<void> copy_archive(Input& input, int file, ArchiveVerifier& verifier, std::uint64_t limit) {
    std::uint64_t total = 0;
    for (;;) {
        auto piece = input.next();
        if (!piece)
            return fail(ErrorCode::IoFailure,
                        "cannot read the update archive: " + piece.error().message);
        if (piece->empty())
            return {};
        total += piece->size();
        // Checked before the piece is written, so the file never grows past `limit`; an archive of
        // exactly that size is accepted.
        if (total > limit) {
            return fail(ErrorCode::IoFailure,
                        lv::format("the update archive is larger than {} bytes", limit));
        }
        verifier.update({reinterpret_cast<const std::uint8_t*>(piece->data()), piece->size()});
        // write() may take only part of a piece. If it takes 4096 of 65536 bytes, the next round
        // continues at offset 4096.
        for (size_t done = 0; done < piece->size();) {
            const ssize_t n = ::write(file, piece->data() + done, piece->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                return fail(ErrorCode::IoFailure,
                            "cannot keep the update archive: " + errno_text());
            }
            done += static_cast<size_t>(n);
        }
    }
}

Result<void> verify(int file, ArchiveVerifier& verifier) {
    // When the verifier does not ask for the bytes again, what copy_archive() fed it is enough.
    if (!verifier.needs_bytes())
        return verifier.finish({});
    // The older signature form covers the bytes themselves.
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return fail(ErrorCode::IoFailure, errno_text());
    const auto size = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty archive goes to the verifier as an empty span.
    if (size == 0)
        return verifier.finish({});
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
    if (map == MAP_FAILED)
        return fail(ErrorCode::IoFailure, errno_text());
    // The verifier reads through the mapping, so its result must be complete before the unmapping.
    auto verified = verifier.finish({static_cast<const std::uint8_t*>(map), size});
    ::munmap(map, size);
    return verified;
}

// True when `path` is absolute and has no ".", ".." or empty component.
bool is_plain_absolute(const fs::path& path) {
    // A trailing slash, as in "/opt/app/", leaves no file name and is refused. Later steps rely on
    // the last component being the bundle and the rest its parent.
    if (!path.is_absolute() || path == "/" || !path.has_filename())
        return false;
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

// Why the open directory `fd` may not be trusted by root, or nothing.
std::optional<std::string> untrusted(int fd) {
    // Asks the open descriptor, not a path, so the answer holds for the very directory the caller
    // goes on to use. The text returned is a phrase that the caller puts after a name.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno_text();
    if (st.st_uid != 0)
        return "is not owned by root";
    // Mode 0775 leaves the group's write bit and is refused; 0755 leaves nothing and passes.
    if ((st.st_mode & kWritableByOthers) != 0)
        return "can be written by users other than root";
    return std::nullopt;
}

// Opens the directory holding `bundle` from "/" down, one component at a
// time without following links, and the bundle in it; every one of them
// must be root's alone. Nobody else can then rename, replace or add anything
// on the way while root works there.
Result<std::pair<UniqueFd, UniqueFd>> open_trusted(const fs::path& bundle) {
    const auto refuse = [&](const std::string& why) {
        return fail(ErrorCode::IoFailure,
                    lv::format("refusing to replace {}: {}", bundle.string(), why));
    };
    UniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fs::path reached = "/";
    if (!dir)
        return refuse("cannot open /: " + errno_text());
    // Each directory must pass before a name is looked up in it. For /opt/app the order is /, then
    // opt, then app.
    if (auto why = untrusted(dir.get()))
        return refuse("/ " + *why);
    const fs::path relative = bundle.relative_path();
    const std::vector<fs::path> parts(relative.begin(), relative.end());
    for (size_t i = 0; i < parts.size(); ++i) {
        reached /= parts[i];
        UniqueFd next(
            ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            struct stat st {};
            if (::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                return refuse(reached.string() + " is a symbolic link");
            }
            return refuse(lv::format("cannot open {}: {}", reached.string(), errno_text()));
        }
        if (auto why = untrusted(next.get())) {
            // refuse() already names the bundle, so its own failure reads "it ..." while a parent
            // is given by its path.
            return refuse(i + 1 == parts.size() ? "it " + *why
                                                : lv::format("{} {}", reached.string(), *why));
        }
        // `dir` has not moved on yet, so the pair is the parent directory and the bundle.
        if (i + 1 == parts.size())
            return std::pair{std::move(dir), std::move(next)};
        dir = std::move(next);
    }
    // Reached only when there are no components at all, which is_plain_absolute() has ruled out
    // for install_as_root().
    return refuse("it is not a directory");
}

Result<Version> version_of(std::string_view text, std::string_view what) {
    auto version = Version::parse(text);
    if (!version)
        return fail(
            lv::format("{} `{}` is not a version: {}", what, text, version.error().message));
    return version;
}

// The version the archive's own marker names, which must be newer than the
// installed one. Read only after the signature held, so it is the release's.
Result<std::string> newer_version(int archive, const BundleMarker& installed,
                                  const HelperTrust& trust) {
    const auto refuse = [](std::string why) { return fail(ErrorCode::IoFailure, std::move(why)); };
    LV_TRY_ASSIGN(const auto text,
                  read_archive_file(archive, std::string(kBundleMarkerName), kMarkerLimit));
    // A missing marker file becomes a failed result, so that it, an unreadable marker and one
    // without a version all meet the same refusal.
    const auto marker = text ? BundleMarker::parse(*text) : Result<BundleMarker>(fail(""));
    if (!marker || marker->version.empty())
        return refuse("the update archive does not name its version (no version line in its " +
                      std::string(kBundleMarkerName) + " file)");
    // A good signature does not say which application the archive is for, so the identifier is
    // compared too.
    if (marker->identifier != trust.identifier) {
        return refuse(lv::format("the update archive is for another application ({}), not {}",
                                 marker->identifier, trust.identifier));
    }
    auto offered = version_of(marker->version, "the update archive's version");
    if (!offered)
        return refuse(offered.error().message);
    auto current = version_of(trust.version, "this helper's version");
    if (!current)
        return refuse(current.error().message);
    // A marker without a version is allowed; the helper's own version then decides alone.
    if (!installed.version.empty()) {
        auto recorded = version_of(installed.version, "the installed version");
        if (!recorded)
            return refuse(recorded.error().message);
        // The higher of the two counts: with helper 1.4.0 and marker 1.6.0, an offered 1.5.0 is
        // refused.
        current = std::max(*current, *recorded);
    }
    // Equal versions are refused as well, so a correctly signed but older release cannot be used
    // to go back.
    if (*offered <= *current) {
        return refuse(
            lv::format("the update archive holds version {}, which is not newer than the installed "
                       "version {}",
                       offered->to_string(), current->to_string()));
    }
    return marker->version;
}

Result<void> install_as_root(const fs::path& bundle, int input_fd, const HelperTrust& trust) {
    const auto io = [](std::string message) {
        return fail(ErrorCode::IoFailure, std::move(message));
    };
    if (!is_plain_absolute(bundle))
        return io("the bundle must be given by its absolute path, without . or .. components");
    if (::geteuid() != 0)
        return io("it runs as root only; the updater starts it through pkexec");
    // This check goes by path. The marker is read again below through the descriptor from
    // open_trusted(), and that second reading is the one the version check uses.
    LV_TRY(check_replaceable_bundle(bundle, {}, trust.identifier));
    LV_TRY_ASSIGN(auto opened, open_trusted(bundle));
    auto& [parent, target] = opened;
    auto installed = read_bundle_marker_at(target.get(), bundle);
    if (!installed)
        return io(
            lv::format("refusing to replace {}: {}", bundle.string(), installed.error().message));
    if (installed->identifier != trust.identifier || !installed->package_manager.empty()) {
        // check_replaceable_bundle() read the same file by its path a moment ago.
        return io(lv::format("refusing to replace {}: its {} file changed", bundle.string(),
                             kBundleMarkerName));
    }
    target.reset();

    // The lock takes over the parent descriptor that was just checked, so later work does not look
    // the directory up by path again.
    auto lock =
        BundleLock::take_at(std::move(parent), bundle.parent_path(), BundleLock::Wait::Block);
    if (!lock)
        return io(lock.error().message);
    Input input(input_fd);
    auto signature = read_signature(input);
    if (!signature)
        return io(signature.error().message);
    // The file lies in the bundle's parent, which only root can write to, and has no name by which
    // another process could open it.
    auto archive = unnamed_file_at(lock->dir_fd(), leftover_prefix(bundle, Leftover::Download));
    if (!archive)
        return io("cannot keep the update archive: " + archive.error().message);
    ArchiveVerifier verifier(trust.pubkey, *signature);
    // These three steps must keep their order: nothing in the archive may be read or extracted
    // before verify() has succeeded.
    LV_TRY(copy_archive(input, archive->get(), verifier, trust.max_archive));
    LV_TRY(verify(archive->get(), verifier));
    LV_TRY_ASSIGN(auto version, newer_version(archive->get(), *installed, trust));
    // Root ownership and the 0755 mask keep group and others from writing to the new bundle, which
    // open_trusted() will demand at the next update.
    return replace_bundle_locked(
        archive->get(), *lock, bundle,
        BundleMarker{.identifier = trust.identifier, .version = std::move(version)},
        {.owner = std::pair<uid_t, gid_t>{0, 0}, .mode_mask = 0755, .on_step = trust.on_step});
}

}  // namespace

int run_update_helper(std::span<const std::string> args, int input, const HelperTrust& trust) {
    // Status 2 means wrong arguments and 1 a refused or failed installation, so a caller can tell
    // them apart.
    if (args.size() != 2 || args[0] != "install") {
        std::fprintf(stderr, "usage: update-helper install BUNDLE < SIGNATURE-AND-ARCHIVE\n");
        return 2;
    }
    ::umask(022);
    if (auto installed = install_as_root(args[1], input, trust); !installed) {
        std::fprintf(stderr, "update-helper: %s\n", installed.error().message.c_str());
        return 1;
    }
    return 0;
}

}  // namespace lv::update
