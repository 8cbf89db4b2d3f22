#include "base/percent_encoding.h"

#include <cstdint>

namespace lv {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not
// one. Follows the well-formed byte sequences of Unicode (no overlongs, no
// surrogates, nothing above U+10FFFF).
size_t valid_sequence(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t c = b(0);
    if (c < 0x80)
        return 1;
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c == 0xE0) {
        len = 3, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        len = 3;
    } else if (c == 0xED) {
        len = 3, hi = 0x9F;
    } else if (c == 0xF0) {
        len = 4, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        len = 4;
    } else if (c == 0xF4) {
        len = 4, hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < 2 || b(1) < lo || b(1) > hi)
        return 0;
    for (size_t i = 2; i < len; ++i) {
        if (s.size() <= i || b(i) < 0x80 || b(i) > 0xBF)
            return 0;
    }
    return len;
}

// Length of the maximal prefix of an ill-formed sequence, which becomes one
// U+FFFD (the "substitution of maximal subparts" practice).
size_t invalid_prefix(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t c = b(0);
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c == 0xE0) {
        len = 3, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        len = 3;
    } else if (c == 0xED) {
        len = 3, hi = 0x9F;
    } else if (c == 0xF0) {
        len = 4, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        len = 4;
    } else if (c == 0xF4) {
        len = 4, hi = 0x8F;
    } else {
        return 1;
    }
    size_t i = 1;
    if (i < s.size() && b(i) >= lo && b(i) <= hi) {
        ++i;
        while (i < len && i < s.size() && b(i) >= 0x80 && b(i) <= 0xBF)
            ++i;
    }
    return i;
}

constexpr char upper_hex[] = "0123456789ABCDEF";

void append_escape(std::string& out, uint8_t byte) {
    const char escape[3] = {'%', upper_hex[byte >> 4], upper_hex[byte & 0xF]};
    out.append(escape, 3);
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    const uint8_t bit = static_cast<uint8_t>(1u << static_cast<int>(set));
    size_t run = 0;  // start of the pending run of bytes that stay as they are
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        if (detail::encode_set_bits[byte] & bit) {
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
        if (input[i] == '%' && i + 2 < input.size()) {
            const int h = hex_value(input[i + 1]);
            const int l = hex_value(input[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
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
        if (const size_t n = valid_sequence(bytes)) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(invalid_prefix(bytes));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t n = valid_sequence(bytes);
        if (!n)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

}  // namespace lv
