/*
 * Converts between bytes and padded Base64 in the standard alphabet. Both directions shift bits
 * through a 32-bit word, and the decoding table is built from the encoding alphabet at compile
 * time, so the two cannot drift apart. The decoder checks symbols, padding, length and unused bits
 * before it writes a byte, so an accepted text is exactly what the encoder would give for the
 * decoded bytes.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

#include "base/text_format.h"

namespace lv {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries are signed so that -1 can mark bytes outside the alphabet, "=" among them; valid values
// run from 0 to 63.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (size_t i = 0; i < kAlphabet.size(); ++i) {
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return t;
}

constexpr auto kTable = make_table();

int value_of(char c) {
    // Where char is signed, a byte above 127 would be a negative index without the cast.
    return kTable[static_cast<unsigned char>(c)];
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto b = [&](size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, read as four 6-bit values: "Man" is 0x4D616E, which splits
        // into 19, 22, 5, 46 and gives "TWFu".
        const std::uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = b(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = b(i) << 16 | b(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    size_t data_len = 0;
    while (data_len < text.size() && text[data_len] != '=') {
        const char c = text[data_len];
        if (value_of(c) < 0) {
            return fail(lv::format("Invalid symbol {}, offset {}.",
                                   static_cast<int>(static_cast<unsigned char>(c)), data_len));
        }
        ++data_len;
    }
    size_t end = data_len;
    while (end < text.size() && text[end] == '=')
        ++end;
    // The offset reported is that of the first "=", not of the symbol after it: "QQ=Q" names
    // offset 2.
    if (end < text.size()) {
        // Padding may only close the text.
        return fail(lv::format("Invalid symbol {}, offset {}.", static_cast<int>('='), data_len));
    }
    // A single leftover symbol holds 6 bits, too few for a byte.
    const size_t rest = data_len % 4;
    if (rest == 1)
        return fail(lv::format("Invalid input length: {}", data_len));
    const size_t padding = end - data_len;
    // A rest of 0, 2 or 3 needs 0, 2 or 1 padding signs; the outer modulo turns 4 into 0.
    if (padding != (4 - rest) % 4)
        return fail("Invalid padding");
    if (rest != 0) {
        const char last = text[data_len - 1];
        // Two symbols hold 12 bits for one byte, leaving 4 unused; three hold 18 bits for two
        // bytes, leaving 2. Those bits must be zero: "QQ==" decodes to "A", while "QR==" is
        // refused.
        const int unused_mask = rest == 2 ? 0x0F : 0x03;
        if ((value_of(last) & unused_mask) != 0) {
            return fail(lv::format("Invalid last symbol {}, offset {}.",
                                   static_cast<int>(static_cast<unsigned char>(last)),
                                   data_len - 1));
        }
    }

    std::string out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < data_len; ++i) {
        // Old bits are never cleared; they shift out at the top, and the mask below takes just the
        // newest full byte. Over four symbols `bits` ends at 6, 4, 2 and 0, giving three bytes.
        acc = acc << 6 | static_cast<std::uint32_t>(value_of(text[i]));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(acc >> bits & 0xFF);
        }
    }
    return out;
}

}  // namespace lv
