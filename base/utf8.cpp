/*
 * Converts between UTF-8 and UTF-32 and measures sequences at the start of a byte string. Decoding
 * rests on a lead byte lookup that gives the expected length and the limits of the second byte,
 * which is enough to reject every ill-formed sequence, as later bytes share one range. The
 * functions that inspect a sequence read its first byte at once, so their input must not be empty.
 */
#include "base/utf8.h"

#include <cstdint>

namespace lv {

namespace {

// The lead byte's sequence length and the range its second byte must fall in
// (the table of well-formed byte sequences); length 0 for a byte that starts
// none.
struct Lead {
    size_t length;
    uint8_t lo, hi;
};

Lead lead_of(uint8_t c) {
    if (c < 0x80)
        return {1, 0, 0};
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF)
        return {2, 0x80, 0xBF};
    // A second byte below 0xA0 would encode a value under 0x800, which fits in two bytes.
    if (c == 0xE0)
        return {3, 0xA0, 0xBF};
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        return {3, 0x80, 0xBF};
    // Stops at 0x9F because 0xED 0xA0 would begin the surrogates at U+D800.
    if (c == 0xED)
        return {3, 0x80, 0x9F};
    if (c == 0xF0)
        return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3)
        return {4, 0x80, 0xBF};
    // Stops at 0x8F, since U+10FFFF is F4 8F BF BF.
    if (c == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// How many bytes of the sequence `bytes` begins with are well-formed so far.
size_t well_formed_prefix(std::string_view bytes, const Lead& lead) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    size_t i = 1;
    if (i < bytes.size() && b(i) >= lead.lo && b(i) <= lead.hi) {
        ++i;
        while (i < lead.length && i < bytes.size() && b(i) >= 0x80 && b(i) <= 0xBF)
            ++i;
    }
    return i;
}

}  // namespace

size_t utf8_sequence_length(std::string_view bytes) {
    const Lead lead = lead_of(static_cast<uint8_t>(bytes[0]));
    if (lead.length <= 1)
        return lead.length;
    return well_formed_prefix(bytes, lead) == lead.length ? lead.length : 0;
}

// At least 1, so a caller can always advance. E2 82 41 gives 2, whereas decode_utf8() consumes one
// byte at a time there and yields two U+FFFD.
size_t utf8_maximal_subpart(std::string_view bytes) {
    const Lead lead = lead_of(static_cast<uint8_t>(bytes[0]));
    if (lead.length <= 1)
        return 1;
    return well_formed_prefix(bytes, lead);
}

Utf8CodePoint decode_utf8(std::string_view bytes) {
    const size_t length = utf8_sequence_length(bytes);
    if (length == 0)
        return {0xFFFD, 1};
    const auto b0 = static_cast<uint8_t>(bytes[0]);
    if (length == 1)
        return {b0, 1};
    // The shift leaves the payload bits of the lead byte: 0x0F for length 3. E2 82 AC goes 0x2,
    // 0x82, 0x20AC.
    char32_t c = b0 & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<uint8_t>(bytes[k]) & 0x3F);
    return {c, length};
}

std::u32string utf8_to_u32(std::string_view bytes) {
    std::u32string out;
    // Each code point consumes at least one byte, so this is enough room.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto [c, length] = decode_utf8(bytes);
        out.push_back(c);
        bytes.remove_prefix(length);
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string u32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text)
        append_utf8(out, c);
    return out;
}

}  // namespace lv
