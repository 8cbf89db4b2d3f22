#include "platform/download_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_calls.h"
#include "base/text_format.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace lv::platform {
namespace {

constexpr unsigned kMaxNumber = 999;

// Characters that are fine on disk but change what a name means to a shell,
// a desktop or another file system: kept out, as browsers do.
bool is_unsafe(char32_t c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == '/' || c == '\\' ||
           c == 0xfffd || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Cuts `text` to at most `bytes` bytes without splitting a character.
std::string cut_utf8(std::string_view text, size_t bytes) {
    if (text.size() <= bytes)
        return std::string(text);
    size_t end = 0;
    while (end < text.size()) {
        const size_t next = end + decode_utf8(text.substr(end)).length;
        if (next > bytes)
            break;
        end = next;
    }
    return std::string(text.substr(0, end));
}

// The extension of `name` ("csv" in "report.csv"), empty when it has none or
// the dot starts the name.
size_t extension_start(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    std::string name;
    for (size_t i = 0; i < suggested.size();) {
        const auto c = decode_utf8(suggested.substr(i));
        i += c.length;
        if (is_unsafe(c.value)) {
            // A separator or control character splits words; keep them apart.
            if (!name.empty() && name.back() != '_')
                name += '_';
            continue;
        }
        append_utf8(name, c.value);
    }
    // No hidden files, no "..", and nothing the file manager trims away.
    const auto first = name.find_first_not_of(". _");
    name.erase(0, first == std::string::npos ? name.size() : first);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ' || name.back() == '_'))
        name.pop_back();
    if (name.empty())
        return "download";
    if (name.size() > kMaxDownloadNameBytes) {
        const size_t dot = extension_start(name);
        std::string_view extension = std::string_view(name).substr(dot);
        if (extension.size() > 16)
            extension = {};
        name = cut_utf8(name.substr(0, dot), kMaxDownloadNameBytes - extension.size()) +
               std::string(extension);
    }
    return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0)
        return std::string(name);
    const size_t dot = extension_start(name);
    return lv::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

Result<DownloadFile> reserve_download(const std::string& directory, std::string_view name) {
    for (unsigned n = 0; n <= kMaxNumber; ++n) {
        DownloadFile file{directory, numbered_name(name, n)};
        if (exists(file.final_path()))
            continue;
        UniqueFd fd(::open(file.partial_path().c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd)
            return file;
        if (errno != EEXIST)
            return fail(lv::format("cannot save in {}: {}", directory, errno_text()));
    }
    return fail(lv::format("cannot save in {}: every name for {} is taken", directory, name));
}

Result<void> complete_download(DownloadFile& file) {
    const std::string partial = file.partial_path();
    const std::string base = file.name;
    for (unsigned n = 0; n <= kMaxNumber; ++n) {
        file.name = numbered_name(base, n);
        if (os::rename_without_replacing(partial.c_str(), file.final_path().c_str()) == 0)
            return {};
        if (errno != EEXIST)
            break;
    }
    const std::string why = errno == EEXIST ? "every name is taken" : errno_text();
    file.name = base;
    return fail(lv::format("cannot move {} to its final name: {}", partial, why));
}

void discard_download(const DownloadFile& file) {
    ::unlink(file.partial_path().c_str());
}

}  // namespace lv::platform
