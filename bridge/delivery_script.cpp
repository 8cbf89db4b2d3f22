/*
 * Builds the JavaScript source that hands results to callbacks in a page. Small values are pasted
 * in as expressions, large objects and arrays are wrapped in a JSON.parse call, and channel data
 * can instead be fetched by the page itself.
 */
#include "bridge/delivery_script.h"

namespace lv::bridge {
namespace {

constexpr size_t kMaxEscaped = (size_t{1} << 30) - 2;

}  // namespace

// `value` is inserted unquoted, so it must already be a valid JavaScript expression: id 7 and
// [1,2] end in `runCallback(7, [1,2])`.
std::string run_callback_script(uint32_t callback_id, std::string_view value) {
    std::string out = "window.__SHELL_INTERNALS__.runCallback(";
    out += std::to_string(callback_id);
    out += ", ";
    out += value;
    out += ")";
    return out;
}

std::string json_parse_literal(std::string_view json) {
    std::string out;
    // Leaves room for the wrapper and for one escape in eight characters; more escapes only cost a
    // reallocation.
    out.reserve(json.size() + json.size() / 8 + 16);
    out += "JSON.parse('";
    for (char c : json) {
        // The text is unescaped twice, by JavaScript and then by JSON.parse, so a JSON `\n` must
        // be written as `\\n` to reach the parser intact.
        if (c == '\\' || c == '\'')
            out += '\\';
        out += c;
    }
    out += "')";
    return out;
}

std::string deliver_json_script(uint32_t callback_id, std::string_view json) {
    // The size test comes first, so front() is not reached for empty text. Long strings and
    // numbers take the plain path.
    if (json.size() > kMaxJsonLiteral && (json.front() == '{' || json.front() == '[')) {
        auto literal = json_parse_literal(json);
        // Subtracts the 14 characters of the wrapper, leaving the length of the escaped text
        // alone.
        const size_t escaped = literal.size() - (sizeof("JSON.parse('')") - 1);
        if (escaped < kMaxEscaped)
            return run_callback_script(callback_id, literal);
    }
    return run_callback_script(callback_id, json);
}

std::string byte_array(std::string_view bytes) {
    std::string out;
    // A byte needs at most three digits and a comma, plus the two brackets.
    out.reserve(bytes.size() * 4 + 2);
    out += '[';
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ',';
        // Without the cast a signed char would print byte 255 as -1.
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    out += ']';
    return out;
}

// The page receives the data together with `index`. If the fetch fails, the callback is not run
// and the error goes to the console.
std::string fetch_channel_data_script(uint32_t data_id, uint32_t callback_id, uint64_t index) {
    return "window.__SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { "
           "'Shell-Channel-Id': '" +
           std::to_string(data_id) +
           "' } }).then((response) => window.__SHELL_INTERNALS__.runCallback(" +
           std::to_string(callback_id) + ", { message: response, index: " + std::to_string(index) +
           " })).catch(console.error)";
}

}  // namespace lv::bridge
