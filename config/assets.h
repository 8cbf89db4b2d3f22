#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lv::config {

// The pages the program carries, Brotli-compressed, keyed by a path that
// starts with "/". Every read decompresses into a new buffer; the stored bytes
// never change.
class AssetTable {
  public:
    void insert(std::string key, std::span<const uint8_t> brotli);
    // Decompressed bytes of `key`; nothing when the key is absent or its bytes
    // do not decompress.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const;
    size_t size() const { return m_entries.size(); }
    std::span<const uint8_t> compressed(std::string_view key) const;

    // Content-security-policy hashes; none in this program.
    std::vector<std::string> global_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;

  private:
    std::map<std::string, std::span<const uint8_t>, std::less<>> m_entries;
};

// The built-in table: "/index.html", the loading page.
AssetTable built_in_assets();

struct Asset {
    std::string bytes;
    std::string mime_type;
};

// Answers a request to the local origin: the asset for `path` (the request
// URL's path) by the lookup rule with its fallbacks, or
// "asset not found: <path>".
Result<Asset> serve_asset(const AssetTable& assets, std::string_view path);

std::string mime_type_of(std::string_view key);

}  // namespace lv::config
