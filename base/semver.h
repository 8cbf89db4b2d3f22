#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lv {

// A Semantic Versioning 2.0.0 version: three numeric components, then
// optional dot-separated pre-release and build identifiers.
class Version {
  public:
    Version() = default;
    Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
            std::vector<std::string> pre_release = {}, std::vector<std::string> build = {});

    // Parses the exact text of a version; no leading "v", no surrounding
    // spaces. The error names what is wrong and where.
    static Result<Version> parse(std::string_view text);

    std::uint64_t major() const { return m_major; }
    std::uint64_t minor() const { return m_minor; }
    std::uint64_t patch() const { return m_patch; }
    const std::vector<std::string>& pre_release() const { return m_pre_release; }
    const std::vector<std::string>& build() const { return m_build; }

    std::string to_string() const;

    // Equal when every part is equal, build metadata included.
    friend bool operator==(const Version&, const Version&) = default;

    // The order of the update check: Semantic Versioning precedence first;
    // versions of equal precedence are then ordered by their build metadata
    // (none lowest; identifiers left to right; numeric ones by value, and for
    // equal values fewer leading zeros lower; numeric below alphanumeric;
    // alphanumeric by bytes; a shorter list lower). Consistent with ==.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);

  private:
    std::uint64_t m_major = 0;
    std::uint64_t m_minor = 0;
    std::uint64_t m_patch = 0;
    std::vector<std::string> m_pre_release;
    std::vector<std::string> m_build;
};

// Semantic Versioning 2.0.0 precedence alone: build metadata is ignored.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

}  // namespace lv
