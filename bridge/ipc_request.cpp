/*
 * Reads a page's call into an InvokeRequest, either from an ipc scheme request or from the text of
 * a script message. With the scheme, the command is in the URL path, the key and callback ids are
 * in headers and the arguments are in the body; a message holds all of these in one JSON object.
 * Both parsers stop at the first failure and return its message. They check form only: whether the
 * key is right and the command exists is decided later by dispatch.
 */
#include "bridge/ipc_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/percent_encoding.h"
#include "base/url.h"

namespace lv::bridge {
namespace {

using platform::find_header;

// The characters of an HTTP token, shared by media types, parameter names and header names. It
// takes an unsigned char because std::isalnum is undefined for negative values.
bool is_token_char(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// "type/subtype" with optional ";name=value" parameters; returns the
// "type/subtype" part as written, or nothing when it is not a media type.
std::optional<std::string_view> media_type(std::string_view value) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return s;
    };
    const auto semicolon = value.find(';');
    // Without a semicolon, substr takes the whole value. "application/json; charset=utf-8" gives
    // "application/json", a view into `value` that is good only while the header string lives.
    const auto essence = trim(value.substr(0, semicolon));
    const auto slash = essence.find('/');
    // Turns away "json", "/json" and "text/".
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size())
        return std::nullopt;
    for (size_t i = 0; i < essence.size(); ++i) {
        // A second slash is no token character, so "a/b/c" fails here.
        if (i != slash && !is_token_char(static_cast<unsigned char>(essence[i])))
            return std::nullopt;
    }
    if (semicolon != std::string_view::npos) {
        std::string_view params = value.substr(semicolon + 1);
        while (!params.empty()) {
            const auto next = params.find(';');
            const auto param = trim(params.substr(0, next));
            // `params` moves on before `param` is looked at, so the `continue` for an empty
            // parameter, as in "a/b;;", cannot loop forever.
            params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
            if (param.empty())
                continue;
            // A name is required but the value is not examined: "charset=" passes, "=utf-8" and
            // "charset" do not.
            const auto eq = param.find('=');
            if (eq == std::string_view::npos || eq == 0)
                return std::nullopt;
            for (char c : param.substr(0, eq)) {
                if (!is_token_char(static_cast<unsigned char>(c)))
                    return std::nullopt;
            }
        }
    }
    return essence;
}

// from_chars does not accept a plus sign, so one is removed first: "+7" gives 7. An empty text,
// "+", "-1", "7a" and "4294967296", one above the largest uint32_t, give nothing.
std::optional<uint32_t> parse_callback_id(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// `name` is the header to look up and appears in the message for a missing one; `what` is the
// wording used when the value is malformed.
Result<uint32_t> callback_header(const platform::Headers& headers, const char* name,
                                 const char* what) {
    const auto* value = find_header(headers, name);
    if (!value)
        return fail(std::string("missing ") + name + " header");
    if (!is_visible_ascii(*value))
        return fail(std::string(what) + " header value must be a string");
    auto id = parse_callback_id(*value);
    if (!id)
        return fail(std::string(what) + " header value must be a numeric string");
    return *id;
}

// The command: the URL's path without its leading "/", percent-decoded. The
// engine hands the URL over in its canonical form, so the usual form, the
// ipc host followed by one segment of encodeURIComponent's output, needs no
// URL parser (a "." or "%2e" might make a dot segment, so those take the
// long way).
std::string command_of(std::string_view url) {
    constexpr std::string_view usual = "ipc://localhost/";
    if (url.starts_with(usual)) {
        const auto segment = url.substr(usual.size());
        // "/", "?" and "#" are not in the allowed set, so a plain segment is the entire rest of
        // the URL. "plugin%3Afs%7Cread" passes and decodes to "plugin:fs|read".
        const bool plain =
            std::all_of(segment.begin(), segment.end(),
                        [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) ||
                                   std::string_view("%-_!~*'()").find(c) != std::string_view::npos;
                        }) &&
            segment.find("%2e") == std::string_view::npos &&
            segment.find("%2E") == std::string_view::npos;
        if (plain)
            return percent_decode_utf8_lossy(segment);
    }
    auto parsed = Url::parse(url);
    // An unreadable URL gives an empty command instead of an error here; dispatch then deals with
    // it like any other name.
    if (!parsed)
        return {};
    const std::string_view path = parsed->pathname();
    // The empty case is kept apart because substr(1) throws on an empty view.
    return percent_decode_utf8_lossy(path.empty() ? path : path.substr(1));
}

}  // namespace

// The one place where the size and nesting limits for page JSON are applied, for request bodies
// and script messages alike.
Result<Json> parse_page_json(std::string_view text) {
    return parse_json_within(text, {.max_bytes = kMaxJsonBytes, .max_depth = kMaxJsonDepth});
}

// Accepts tab and 0x20 to 0x7E. An empty value passes, so a caller that needs content must check
// for it.
bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c < 0x7F);
    });
}

bool is_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

// Wider than is_visible_ascii: bytes from 0x80 up pass, so UTF-8 text is accepted, while CR, LF
// and NUL are refused. Without the unsigned cast those high bytes could be negative and fail the
// 0x20 test.
bool is_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

Result<InvokeRequest> parse_scheme_request(platform::SchemeRequest request) {
    InvokeRequest out;

    // The size limits come before any decoding or parsing, so oversized input costs little work.
    if (request.url.size() > kMaxUrlBytes)
        return fail("request URL is longer than " + std::to_string(kMaxUrlBytes) + " bytes");
    size_t header_bytes = 0;
    for (const auto& [name, value] : request.headers)
        header_bytes += name.size() + value.size();
    if (header_bytes > kMaxHeaderBytes)
        return fail("request headers are larger than " + std::to_string(kMaxHeaderBytes) +
                    " bytes");

    out.command = command_of(request.url);

    // A request without a Content-Type is taken as raw bytes. The view may later point into
    // request.headers, so the headers must stay in place until its last use.
    std::string_view content_type = "application/octet-stream";
    if (const auto* value = find_header(request.headers, "Content-Type")) {
        if (!is_visible_ascii(*value))
            return fail("unknown content type");
        auto type = media_type(*value);
        if (!type)
            return fail("unknown content type");
        content_type = *type;
    }

    // Only presence and form are checked here; dispatch compares the value.
    const auto* key = find_header(request.headers, "Shell-Invoke-Key");
    if (!key)
        return fail("missing Shell-Invoke-Key header");
    if (!is_visible_ascii(*key))
        return fail("Shell invoke key header value must be a string");
    out.invoke_key = *key;

    const auto* origin = find_header(request.headers, "Origin");
    if (!origin)
        return fail("missing Origin header");
    if (!is_visible_ascii(*origin))
        return fail("Origin header value must be a string");
    // A page sends the same Origin with every call: the last one parsed is
    // kept (per thread, as requests arrive on one).
    thread_local std::string last_origin;
    thread_local std::optional<Url> last_page;
    // last_origin is updated only after a successful parse, so the text and the parsed URL always
    // belong together and a bad Origin leaves the earlier pair usable.
    if (!last_page || *origin != last_origin) {
        auto page = Url::parse(*origin);
        if (!page)
            return fail("Origin header is not a valid URL");
        last_origin = *origin;
        last_page = std::move(*page);
    }
    out.page_url = *origin;
    // A copy, since the cached URL has to serve the next call too.
    out.page = last_page;

    // LV_TRY_ASSIGN returns the failure from this function. Both ids are required, even though the
    // scheme answers through its responder.
    LV_TRY_ASSIGN(auto callback,
                  callback_header(request.headers, "Shell-Callback", "Shell callback"));
    out.callback = callback;
    LV_TRY_ASSIGN(auto error, callback_header(request.headers, "Shell-Error", "Shell error"));
    out.error = error;

    // The flag arrives with the request and must be tested before the body is used, or an
    // incomplete payload could pass for the real one.
    if (request.body_too_large)
        return fail("request body is larger than " + std::to_string(kMaxRawBodyBytes) + " bytes");
    if (equals_ignoring_ascii_case(content_type, "application/octet-stream")) {
        out.raw_payload = std::move(request.body);
    } else if (equals_ignoring_ascii_case(content_type, "application/json")) {
        // Empty text is not valid JSON, so a call without arguments skips the parser and leaves
        // `args` at its default.
        if (!request.body.empty()) {
            LV_TRY_ASSIGN(auto json, parse_page_json(request.body));
            out.args = std::move(json);
        }
    } else {
        return fail("content type " + std::string(content_type) + " is not implemented");
    }
    // Moved only now, because content_type, `key` and `origin` refer to strings inside these
    // headers.
    out.headers = std::move(request.headers);
    // page_url was taken from Origin, while this is the address the platform reported for the
    // view; dispatch passes both to classify_origin.
    out.view_url = std::move(request.page_url);
    return out;
}

// cmd, callback, error and __SHELL_INVOKE_KEY__ are required; payload and options may be absent.
// `page` stays empty, so dispatch parses page_url itself.
Result<InvokeRequest> parse_script_message(std::string_view text, std::string page_url) {
    LV_TRY_ASSIGN(auto parsed, parse_page_json(text));
    Json& record = parsed;
    if (!record.is_object())
        return fail("invalid type: expected an invoke message object");

    // Gives null only for an absent field; a field holding JSON null gives a valid pointer. The
    // pointer is not const so that the payload can be moved out.
    auto field = [&](const char* name) -> Json* {
        auto it = record.find(name);
        return it == record.end() ? nullptr : &*it;
    };
    auto callback_field = [&](const char* name) -> Result<uint32_t> {
        const Json* v = field(name);
        if (!v)
            return fail(std::string("missing field `") + name + "`");
        // Refuses -1, 1.5 and "7" by type. The range is tested on 64 bits before narrowing, as
        // 4294967296 would otherwise wrap to 0.
        if (!v->is_number_unsigned() || v->get<uint64_t>() > UINT32_MAX) {
            return fail(std::string("invalid value for `") + name + "`: expected u32");
        }
        return static_cast<uint32_t>(v->get<uint64_t>());
    };
    auto string_field = [&](const char* name) -> Result<std::string> {
        const Json* v = field(name);
        if (!v)
            return fail(std::string("missing field `") + name + "`");
        if (!v->is_string())
            return fail(std::string("invalid type for `") + name + "`: expected a string");
        return v->get<std::string>();
    };

    InvokeRequest out;
    out.via = InvokeRequest::Transport::ScriptMessage;
    LV_TRY_ASSIGN(out.command, string_field("cmd"));
    LV_TRY_ASSIGN(auto callback, callback_field("callback"));
    out.callback = callback;
    LV_TRY_ASSIGN(auto error, callback_field("error"));
    out.error = error;
    LV_TRY_ASSIGN(out.invoke_key, string_field("__SHELL_INVOKE_KEY__"));
    // Takes the value out of `record` without removing the field, so the lookup of `options` below
    // still works.
    if (Json* payload = field("payload"))
        out.args = std::move(*payload);

    if (const Json* options = field("options"); options && !options->is_null()) {
        if (!options->is_object())
            return fail("invalid type for `options`: expected a map");
        if (auto headers = options->find("headers");
            headers != options->end() && !headers->is_null()) {
            if (!headers->is_object())
                return fail("invalid type for `headers`: expected a map");
            for (const auto& [name, value] : headers->items()) {
                // A value that is not a string is sent as its JSON text: 5 becomes "5" and true
                // becomes "true".
                const std::string text_value =
                    value.is_string() ? value.get<std::string>() : value.dump();
                // These names and values come from the page's JSON and not from HTTP headers the
                // engine has parsed, so their form is checked here. One bad header fails the whole
                // call.
                if (!is_header_name(name) || !is_header_value(text_value)) {
                    return fail("invalid header `" + name + "` `" + text_value + "`");
                }
                out.headers.emplace_back(name, text_value);
            }
        }
        // Only the type matters here: absent, null, true and false are all accepted.
        if (auto blocked = options->find("customProtocolIpcBlocked");
            blocked != options->end() && !blocked->is_null() && !blocked->is_boolean()) {
            return fail("invalid type for `customProtocolIpcBlocked`: expected a boolean");
        }
    }
    // Comes from the caller and not from the message, so the text of a message cannot choose the
    // origin it is judged by.
    out.page_url = std::move(page_url);
    return out;
}

}  // namespace lv::bridge
