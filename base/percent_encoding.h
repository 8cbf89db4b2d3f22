#pragma once

#include <array>
#include <string>
#include <string_view>

namespace lv {

// Decodes %XX sequences to bytes; a "%" not followed by two hex digits stays
// as it is.
std::string percent_decode(std::string_view input);

// Replaces every invalid UTF-8 sequence with U+FFFD, as a decoder that does not
// fail would.
std::string utf8_lossy(std::string_view bytes);

// percent_decode followed by utf8_lossy.
inline std::string percent_decode_utf8_lossy(std::string_view input) {
    return utf8_lossy(percent_decode(input));
}

bool is_valid_utf8(std::string_view bytes);

// The byte sets of the URL Standard whose members are written as %XX. Each
// set contains the one before it, except that Fragment and Query both extend
// C0Control and SpecialQuery extends Query. Every byte above 0x7E is in every
// set, so UTF-8 text is encoded byte by byte.
enum class EncodeSet : unsigned char {
    C0Control,       // C0 controls and everything above 0x7E
    Fragment,        // C0Control + space " < > `
    Query,           // C0Control + space " # < >
    SpecialQuery,    // Query + '
    Path,            // Query + ? ^ ` { }
    Userinfo,        // Path + / : ; = @ [ \ ] |
    Component,       // Userinfo + $ % & + ,
    FormUrlencoded,  // Component + ! ' ( ) ~
};

namespace detail {
// Bit n of entry b is set when byte b is in EncodeSet n.
constexpr std::array<unsigned char, 256> make_encode_set_bits() {
    std::array<unsigned char, 256> table{};
    const auto add = [&](EncodeSet set, std::string_view bytes) {
        for (const char c : bytes) {
            table[static_cast<unsigned char>(c)] |=
                static_cast<unsigned char>(1u << static_cast<int>(set));
        }
    };
    const auto add_all_of = [&](EncodeSet set, EncodeSet from) {
        for (auto& bits : table) {
            if (bits & (1u << static_cast<int>(from)))
                bits |= 1u << static_cast<int>(set);
        }
    };
    for (int b = 0; b < 256; ++b) {
        if (b < 0x20 || b > 0x7E)
            table[b] = 0xFF;  // in every set
    }
    add(EncodeSet::Fragment, " \"<>`");
    add(EncodeSet::Query, " \"#<>");
    add_all_of(EncodeSet::SpecialQuery, EncodeSet::Query);
    add(EncodeSet::SpecialQuery, "'");
    add_all_of(EncodeSet::Path, EncodeSet::Query);
    add(EncodeSet::Path, "?^`{}");
    add_all_of(EncodeSet::Userinfo, EncodeSet::Path);
    add(EncodeSet::Userinfo, "/:;=@[\\]|");
    add_all_of(EncodeSet::Component, EncodeSet::Userinfo);
    add(EncodeSet::Component, "$%&+,");
    add_all_of(EncodeSet::FormUrlencoded, EncodeSet::Component);
    add(EncodeSet::FormUrlencoded, "!'()~");
    return table;
}

inline constexpr auto encode_set_bits = make_encode_set_bits();
}  // namespace detail

constexpr bool in_encode_set(EncodeSet set, unsigned char byte) {
    return (detail::encode_set_bits[byte] >> static_cast<int>(set)) & 1;
}

// Appends `bytes` to `out`, each byte of `set` as "%XX" with upper-case hex.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);

// JavaScript's encodeURIComponent for valid UTF-8 input: everything except
// ASCII letters, digits and - _ . ! ~ * ' ( ) is written as %XX. Invalid UTF-8
// (where JavaScript would throw) is encoded byte by byte.
std::string encode_uri_component(std::string_view text);

// Encodes a version text for use in a URL path: every byte below 0x20, 0x7F,
// every byte above 0x7F and "+" become %XX with upper-case hex, so
// "1.0.0+7" becomes "1.0.0%2B7".
std::string percent_encode_version_text(std::string_view text);

}  // namespace lv
