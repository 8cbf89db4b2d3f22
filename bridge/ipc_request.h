#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/url.h"
#include "platform/scheme.h"

namespace lv::bridge {

// Bounds on what a page may send, checked before anything is parsed: no
// request makes the shell hold or build more than this, and no tree it reads
// is deep enough for the JSON library's recursive copy, comparison or
// serialisation to matter on the main thread's stack.
inline constexpr size_t kMaxRawBodyBytes = size_t{256} << 20;
inline constexpr size_t kMaxJsonBytes = size_t{64} << 20;  // a JSON body or a fallback message
inline constexpr size_t kMaxJsonDepth = 128;               // nested arrays and objects
inline constexpr size_t kMaxUrlBytes = size_t{64} << 10;
inline constexpr size_t kMaxHeaderBytes = size_t{1} << 20;  // names and values together

// Reads JSON text from a page within the bounds above; the error text is the
// JSON reader's message, or says which bound the text broke.
Result<Json> parse_page_json(std::string_view text);

// One command call as it arrives from a page, before any check.
struct InvokeRequest {
    enum class Transport { Scheme, ScriptMessage };
    Transport via = Transport::Scheme;
    std::string command;
    uint32_t callback = 0;
    uint32_t error = 0;
    std::string invoke_key;
    std::string page_url;
    // The page URL parsed, when the reader already had to parse it.
    std::optional<Url> page;
    platform::Headers headers;
    // Scheme requests: the URL the webview shows (see platform::SchemeRequest).
    std::string view_url;
    Json args = Json::object();
    std::optional<std::string> raw_payload;
};

// Reads a POST to the ipc scheme, in the fixed order command, content type,
// invoke key, origin, callback, error callback, body; the first failure's
// text is the answer (status 500).
// The request is consumed: its body and headers move into the result.
Result<InvokeRequest> parse_scheme_request(platform::SchemeRequest request);

// Reads the fallback record sent through window.ipc.postMessage; `page_url`
// is the full URL of the page that sent it.
Result<InvokeRequest> parse_script_message(std::string_view text, std::string page_url);

// Header values must be visible ASCII (tab allowed) to be read as text.
bool is_visible_ascii(std::string_view value);
// An HTTP token (RFC 9110), the grammar of header names.
bool is_header_name(std::string_view name);
bool is_header_value(std::string_view value);

}  // namespace lv::bridge
