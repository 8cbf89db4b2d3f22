/*
 * Keeps permission answers in a map from origin to kind name to yes or no. The constructor fills
 * the map from a JSON file of the same shape, lookups read memory alone, and each remembered
 * answer rewrites the whole file. With an empty path the file steps are skipped.
 */
#include "platform/permission_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/log.h"
#include "base/unique_fd.h"

namespace lv::platform {
namespace {

// Indexed by the enum's value, so the order must match PermissionKind. The names are also the keys
// in the file: renaming one orphans the answers stored under it.
constexpr std::array<std::string_view, 5> kNames = {"camera", "microphone", "screen", "location",
                                                    "clipboard"};
constexpr JsonBounds kBounds{.max_bytes = 1 << 20, .max_depth = 4};

}  // namespace

std::string_view permission_name(PermissionKind kind) {
    return kNames.at(static_cast<size_t>(kind));
}

PermissionStore::PermissionStore(std::string path) : m_path(std::move(path)) {
    if (m_path.empty())
        return;
    std::ifstream in(m_path);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    auto json = parse_json_within(text.str(), kBounds);
    if (!json || !json->is_object()) {
        log::warn("permission answers in " + m_path + " cannot be read; asking again");
        return;
    }
    // Entries of the wrong type are skipped one by one, and the next save drops them from the
    // file.
    for (const auto& [origin, kinds] : json->items()) {
        if (!kinds.is_object())
            continue;
        for (const auto& [kind, allowed] : kinds.items()) {
            if (allowed.is_boolean())
                m_answers[origin][kind] = allowed.get<bool>();
        }
    }
}

// No value means never asked, while false is a remembered refusal; callers must tell them apart.
std::optional<bool> PermissionStore::answer(std::string_view origin, PermissionKind kind) const {
    const auto found = m_answers.find(origin);
    if (found == m_answers.end())
        return std::nullopt;
    const auto answer = found->second.find(std::string(permission_name(kind)));
    if (answer == found->second.end())
        return std::nullopt;
    return answer->second;
}

void PermissionStore::remember(std::string_view origin, PermissionKind kind, bool allowed) {
    m_answers[std::string(origin)][std::string(permission_name(kind))] = allowed;
    save();
}

void PermissionStore::forget_all() {
    m_answers.clear();
    // ENOENT is no failure: nothing may have been saved yet.
    if (!m_path.empty() && ::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        log::warn("cannot remove " + m_path + ": " + errno_text());
}

// Written to a new file that is then renamed over the old one, so a crash
// leaves the old answers or the new ones, and created 0600 from the start.
void PermissionStore::save() const {
    if (m_path.empty())
        return;
    Json json = Json::object();
    for (const auto& [origin, kinds] : m_answers) {
        for (const auto& [kind, allowed] : kinds)
            json[origin][kind] = allowed;
    }
    const std::string text = json.dump(2) + "\n";
    const std::string temp = m_path + ".new";
    // The mode given to open() applies only to a file it creates, so fchmod() also covers a
    // leftover ".new" file. A short write counts as failure, and fsync() comes before the rename
    // so that the new name does not point at unwritten data.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    const bool written =
        fd && ::fchmod(fd.get(), 0600) == 0 &&
        ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd.get()) == 0;
    if (!written || ::rename(temp.c_str(), m_path.c_str()) != 0) {
        log::warn("cannot keep permission answers in " + m_path + ": " + errno_text());
        ::unlink(temp.c_str());
    }
}

}  // namespace lv::platform
