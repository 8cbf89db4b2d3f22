/*
 * Keeps Brotli-compressed pages in memory and answers requests for them by path. serve_asset turns
 * a request path into four candidate keys and takes the first one that AssetTable::get can find
 * and decompress; the MIME type then follows from the key that matched. Nothing is cached, so
 * every request decompresses again.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <array>

#include "base/log.h"
#include "base/percent_encoding.h"

namespace lv::config {

namespace embedded {
// The array is declared without a bound, so sizeof cannot be used on it here and its length comes
// as a separate symbol.
extern const std::size_t index_html_br_size;
extern const unsigned char index_html_br[];
}  // namespace embedded

// Keeps only the span, not the bytes, so the caller's buffer must outlive the table; inserting a
// key again replaces its entry.
void AssetTable::insert(std::string key, std::span<const uint8_t> brotli) {
    m_entries.insert_or_assign(std::move(key), brotli);
}

bool AssetTable::contains(std::string_view key) const {
    return m_entries.find(key) != m_entries.end();
}

std::span<const uint8_t> AssetTable::compressed(std::string_view key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? std::span<const uint8_t>{} : it->second;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::nullopt;
    std::string out;
    size_t available_in = it->second.size();
    const uint8_t* next_in = it->second.data();
    std::array<uint8_t, 16 * 1024> buffer;
    BrotliDecoderResult result;
    // All input is handed over at once, so the loop repeats only to empty a full buffer. A
    // truncated stream ends it with a request for more input, which counts as failure below.
    do {
        size_t available_out = buffer.size();
        uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

AssetTable built_in_assets() {
    AssetTable table;
    table.insert("/index.html", {embedded::index_html_br, embedded::index_html_br_size});
    return table;
}

std::string mime_type_of(std::string_view key) {
    // Matching is case-sensitive: "/a.png" gives image/png, while "/a.PNG" or a key without a dot
    // gets the octet-stream default.
    const auto dot = key.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? "" : key.substr(dot + 1);
    static const std::map<std::string_view, std::string_view> types = {
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
    };
    auto it = types.find(ext);
    return std::string(it == types.end() ? "application/octet-stream" : it->second);
}

Result<Asset> serve_asset(const AssetTable& assets, std::string_view request_path) {
    std::string_view trimmed = request_path;
    // Trimmed before decoding, so a percent-encoded slash at the end stays. A bare "/" becomes
    // empty here and then index.html.
    if (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    std::string path = percent_decode_utf8_lossy(trimmed);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    // For "/docs/" the path is "docs", and the keys tried are "/docs", "/docs.html",
    // "/docs/index.html" and "/index.html".
    const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                   "index.html"};
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string key = "/" + candidates[i];
        if (auto bytes = assets.get(key)) {
            return Asset{std::move(*bytes), mime_type_of(key)};
        }
        if (i + 1 < candidates.size()) {
            log::debug("Asset `" + path + "` not found; fallback to " + candidates[i + 1]);
        }
    }
    return fail("asset not found: " + path);
}

}  // namespace lv::config
