/*
 * Percent-encodes and decodes bytes, and checks or repairs UTF-8. The set-based encoders test each
 * byte against the header's compile-time table, while the version encoder applies its own rule;
 * both write escapes through one helper. Decoding works on single bytes and may yield invalid
 * UTF-8, which utf8_lossy can then repair.
 */
#include "base/percent_encoding.h"

#include <cstdint>

#include "base/text.h"
#include "base/utf8.h"

namespace lv {
namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";

void append_escape(std::string& out, uint8_t byte) {
    const char escape[3] = {'%', upper_hex[byte >> 4], upper_hex[byte & 0xF]};
    out.append(escape, 3);
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    // Each set owns one bit of a table entry: Path has the value 4, so its mask is 0x10. The eight
    // sets fill the byte, so a ninth would need a wider type.
    const uint8_t bit = static_cast<uint8_t>(1u << static_cast<int>(set));
    size_t run = 0;  // start of the pending run of bytes that stay as they are
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        if (detail::encode_set_bits[byte] & bit) {
            // For "a b" under Query this copies "a", then "%20" follows and the next run starts at
            // "b". Between adjacent escapes the run is empty.
            out.append(bytes.data() + run, i - run);
            append_escape(out, byte);
            run = i + 1;
        }
    }
    out.append(bytes.data() + run, bytes.size() - run);
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    percent_encode_append(out, bytes, set);
    return out;
}

std::string encode_uri_component(std::string_view text) {
    // The component set leaves exactly the characters that encodeURIComponent
    // leaves: letters, digits and - _ . ! ~ * ' ( ).
    return percent_encode(text, EncodeSet::Component);
}

std::string percent_encode_version_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '+') {
            append_escape(out, byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        // Both digits must lie inside the input: "%41" passes with i = 0 and size 3, while a
        // trailing "%4" is copied unchanged.
        if (input[i] == '%' && i + 2 < input.size()) {
            const int h = hex_digit_value(input[i + 1]);
            const int l = hex_digit_value(input[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                // Skipping the digits keeps decoding to a single pass: "%2541" gives "%41", not
                // "A".
                i += 2;
                continue;
            }
        }
        out.push_back(input[i]);
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const size_t n = utf8_sequence_length(bytes)) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            out.append("\xEF\xBF\xBD");
            // One U+FFFD replaces the whole subpart removed here, which must be at least one byte
            // long or the loop would not end.
            bytes.remove_prefix(utf8_maximal_subpart(bytes));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t n = utf8_sequence_length(bytes);
        if (!n)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

}  // namespace lv
