/*
 * Converts binary data to Z85 text and back, treating each group of four bytes as one big-endian
 * number written in five base-85 digits. The decoding table is built from the alphabet at compile
 * time, so the two directions cannot disagree. Empty input gives an empty result, not a failure.
 */
#include "base/z85.h"

#include <array>

namespace lv {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<int, 128> make_decoder() {
    std::array<int, 128> table{};
    // -1 marks characters outside the alphabet, as 0 is a valid digit.
    for (auto& v : table)
        v = -1;
    for (size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return table;
}
constexpr auto kDecoder = make_decoder();

}  // namespace

std::optional<std::string> z85_encode(std::span<const uint8_t> bytes) {
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t value = static_cast<uint32_t>(bytes[i]) << 24 |
                         static_cast<uint32_t>(bytes[i + 1]) << 16 |
                         static_cast<uint32_t>(bytes[i + 2]) << 8 | bytes[i + 3];
        char chunk[5];
        // Remainders come out lowest digit first, so the chunk is filled from the end: 00 00 00 01
        // becomes "00001".
        for (int j = 4; j >= 0; --j) {
            chunk[j] = kAlphabet[value % 85];
            value /= 85;
        }
        out.append(chunk, 5);
    }
    return out;
}

std::optional<std::vector<uint8_t>> z85_decode(std::string_view text) {
    if (text.size() % 5 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 5 * 4);
    for (size_t i = 0; i < text.size(); i += 5) {
        uint64_t value = 0;
        for (size_t j = 0; j < 5; ++j) {
            const auto c = static_cast<unsigned char>(text[i + j]);
            // The range test comes first because the table has only 128 entries.
            if (c >= 128 || kDecoder[c] < 0)
                return std::nullopt;
            value = value * 85 + static_cast<uint64_t>(kDecoder[c]);
        }
        // Five digits reach 4437053124, more than 32 bits hold, hence the 64-bit value and this
        // check.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    }
    return out;
}

}  // namespace lv
