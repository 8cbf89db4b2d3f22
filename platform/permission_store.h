#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lv::platform {

// What a page may ask the user for.
enum class PermissionKind { Camera, Microphone, Screen, Location, Clipboard };

std::string_view permission_name(PermissionKind kind);  // "camera", "microphone", …

// The user's answers to permission prompts, per origin and kind, kept in one
// file readable by the user alone, so that a question is asked once. Main
// thread only. A file that cannot be read or parsed counts as no answers.
class PermissionStore {
  public:
    // Empty `path`: answers are kept for the run only.
    explicit PermissionStore(std::string path);

    std::optional<bool> answer(std::string_view origin, PermissionKind kind) const;
    void remember(std::string_view origin, PermissionKind kind, bool allowed);
    // Forgets every answer, on disk too.
    void forget_all();

  private:
    void save() const;

    std::string m_path;
    std::map<std::string, std::map<std::string, bool>, std::less<>> m_answers;
};

}  // namespace lv::platform
