/*
 * Turns text into a Url with a state machine that writes the normalised URL into one string and
 * records where its parts begin and end. Url::parse trims and cleans the input, then
 * UrlParser::run steps through the states; host text goes through parse_host, which picks the
 * IPv6, opaque or domain path, and finish narrows the offsets. A state reports failure by setting
 * m_error, which ends the run. The accessors at the end cut views out of m_href by those offsets,
 * so a change to the string must keep the offsets in step, and the views live no longer than the
 * Url's text.
 */
#include "base/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/percent_encoding.h"
#include "base/text.h"
#include "base/utf8.h"

namespace lv {
namespace {

// Lies outside 0..255, the range in which at() returns real bytes, so a comparison with a
// character or a class test fails at the end of the input without a separate bounds check.
constexpr int eof = -1;

// Takes an int so that eof can be passed as well as a char; eof and the negative values of a
// signed char fall outside both ranges and give false.
bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(int c) {
    return is_alpha(c) || is_digit(c);
}
bool is_scheme_byte(char c) {
    return is_alnum(c) || c == '+' || c == '-' || c == '.';
}

constexpr std::array<bool, 256> make_forbidden_host() {
    std::array<bool, 256> table{};
    // The explicit length of 17 keeps the leading NUL in the set; without it the view would end at
    // that NUL and be empty.
    for (const char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}
constexpr auto forbidden_host = make_forbidden_host();

constexpr bool is_forbidden_host_byte(unsigned char b) {
    return forbidden_host[b];
}
// Stricter than the rule for opaque hosts. parse_domain applies it after percent-decoding, so a
// '%' seen here is one that was left over or produced by the decoding, and the name is refused
// instead of being decoded a second time.
constexpr bool is_forbidden_domain_byte(unsigned char b) {
    return forbidden_host[b] || b <= 0x1F || b == '%' || b == 0x7F;
}

// Byte classes for the scanning loops, so that each byte costs one lookup.
enum : unsigned char {
    ends_component = 1,  // / ? #
    backslash = 2,       // ends components of special URLs
    at_sign = 4,
    colon = 8,
    bracket = 16,  // [ ]
    in_path_encode_set = 32,
    forbidden_in_domain = 64,
    // The eighth flag fills the unsigned char, so one more class would need a wider element type
    // in the table and in the variables that collect the flags.
    not_ascii = 128,
};

constexpr std::array<unsigned char, 256> make_byte_classes() {
    std::array<unsigned char, 256> table{};
    // These plain assignments must come before the loop, which only ors further bits in. '@', for
    // one, ends up with both at_sign and forbidden_in_domain.
    table['/'] = table['?'] = table['#'] = ends_component;
    table['\\'] = backslash;
    table['@'] = at_sign;
    table[':'] = colon;
    table['['] = table[']'] = bracket;
    for (int b = 0; b < 256; ++b) {
        if (in_encode_set(EncodeSet::Path, static_cast<unsigned char>(b)))
            table[b] |= in_path_encode_set;
        if (b >= 0x80)
            table[b] |= not_ascii;
        if (is_forbidden_domain_byte(static_cast<unsigned char>(b)))
            table[b] |= forbidden_in_domain;
    }
    return table;
}
constexpr auto byte_classes = make_byte_classes();

constexpr char upper_hex[] = "0123456789ABCDEF";
void append_escape(std::string& out, unsigned char byte) {
    // The high four bits come first: 0xE9 gives digits 14 and 9, so "%E9". The array has no
    // terminating NUL, hence the explicit length in the append.
    const char escape[3] = {'%', upper_hex[byte >> 4], upper_hex[byte & 0xF]};
    out.append(escape, 3);
}

// Accepts "C:" and the older "C|"; finish_segment later rewrites the '|' to ':' when the letter is
// the first path segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The letter must be followed by the end or a delimiter: "C:/x" and "C|" qualify, "C:x" does not.
// The size test comes first in the return so that s[2] is read only when it exists.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_alpha(s[0]) || (s[1] != ':' && s[1] != '|'))
        return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// An escaped dot counts as a dot in either letter case, so "a/%2E/b" is shortened just like
// "a/./b".
bool is_single_dot(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    // The length selects the spellings that can match, so an ordinary segment is mostly dismissed
    // by its size alone, without a text comparison.
    switch (s.size()) {
        case 2:
            return s == "..";
        case 4:
            return equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.");
        case 6:
            return equals_ignoring_ascii_case(s, "%2e%2e");
        default:
            return false;
    }
}

// Appends `value` in decimal.
void append_decimal(std::string& out, uint32_t value) {
    // Ten digits hold the largest uint32_t, 4294967295. They are produced lowest first and then
    // written in reverse; the do-while makes 0 come out as "0" and not as nothing.
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        out.push_back(digits[--n]);
}

// ---- IPv4 -------------------------------------------------------------------

// Values above 2^32 are all equally invalid, so parsing saturates there and
// never overflows.
constexpr uint64_t ipv4_saturated = uint64_t{1} << 33;

// The value of one dotted part ("0x1F", "017", "255"), or nothing.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
    // An empty part, as in "1..2", is no number. "0x" does count as one, with value 0, because
    // this test runs before the prefix is removed.
    if (part.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        // A leading zero means octal only when something follows it: "017" gives 1 * 8 + 7 = 15,
        // "09" fails because 9 is no octal digit, and a lone "0" stays decimal.
        part.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (const char c : part) {
        unsigned digit;
        if (radix == 16) {
            if (!is_hex_digit(c))
                return std::nullopt;
            digit = static_cast<unsigned>(hex_digit_value(c));
        } else {
            if (!is_digit(c) || static_cast<unsigned>(c - '0') >= radix)
                return std::nullopt;
            digit = static_cast<unsigned>(c - '0');
        }
        // As the value is clamped to 2^33 after each digit, this step stays below 2^38 even in
        // hexadecimal, however long the part is.
        value = value * radix + digit;
        if (value > ipv4_saturated)
            value = ipv4_saturated;
    }
    return value;
}

// Whether the last label of a domain is a number, which makes the whole
// domain an IPv4 address (or an invalid host).
bool ends_in_number(std::string_view domain) {
    if (domain.empty())
        return false;
    // One trailing dot is ignored, so "1.2.3.4." is treated as an address. With two, the last
    // label is still empty after this and the name counts as an ordinary domain.
    if (domain.back() == '.')
        domain.remove_suffix(1);
    const size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (last.empty())
        return false;
    bool all_digits = true;
    for (const char c : last)
        all_digits = all_digits && is_digit(c);
    // A label of digits counts even when it has no value as a number: "a.09" ends in a number, so
    // parse_domain calls parse_ipv4, which fails, and the host is rejected instead of passing as a
    // domain.
    return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view text) {
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    uint64_t numbers[4];
    size_t count = 0;
    for (;;) {
        const size_t dot = text.find('.');
        // A fifth part is refused here, before it could be stored past the end of numbers.
        if (count == 4)
            return std::nullopt;
        const auto number = parse_ipv4_number(text.substr(0, dot));
        if (!number)
            return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    for (size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count))))
        return std::nullopt;
    // The earlier parts go into the top bytes, from the left. "1.2.3" becomes 3 + (1 << 24) + (2
    // << 16), which append_ipv4 writes as 1.2.0.3.
    uint64_t address = numbers[count - 1];
    for (size_t i = 0; i + 1 < count; ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(address);
}

void append_ipv4(std::string& out, uint32_t address) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        append_decimal(out, (address >> shift) & 0xFF);
        if (shift)
            out.push_back('.');
    }
}

// ---- IPv6 -------------------------------------------------------------------

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view text) {
    std::array<uint16_t, 8> address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    const size_t n = text.size();
    // Reading past the end gives eof, so the lookahead below needs no bounds checks.
    const auto at = [&](size_t i) -> int {
        return i < n ? static_cast<unsigned char>(text[i]) : eof;
    };
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        // A "::" stands for at least one zero piece: address[piece] is left at 0 and stepped over,
        // and compress remembers the index of the piece after it.
        compress = ++piece;
    }
    while (at(p) != eof) {
        if (piece == 8)
            return std::nullopt;
        // The single colon after a piece is consumed at the bottom of the loop, so a colon found
        // here is the second one of a "::". A second "::" is refused, since the length of each gap
        // could not be told.
        if (at(p) == ':') {
            if (compress)
                return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // At most four digits are taken; a fifth is then neither ':' nor the end and fails below.
        // eof turns into a char that is no hex digit, which also stops the loop.
        while (length < 4 && is_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return std::nullopt;
            // The digits just read as hexadecimal are the first decimal number of an embedded IPv4
            // address, so go back and read them again as such.
            p -= length;
            // The embedded address fills two pieces, so at most six may come before it.
            if (piece > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != eof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_digit(at(p)))
                    return std::nullopt;
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++p;
                }
                // Two numbers share one 16-bit piece, the first in its high byte: for 192.168 the
                // piece is first 0xC0, then 0xC0 * 0x100 + 0xA8 = 0xC0A8. That is why piece
                // advances after the second and the fourth number.
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon may not end the address. "1::" gets past this test, because its
            // second colon is still to come.
            if (at(p) == eof)
                return std::nullopt;
        } else if (at(p) != eof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after the "::" to the end, last one first, and so opens the gap.
        // For "1::2" the pieces are 1, 0, 2 with compress = 2 and piece = 3; the one swap
        // exchanges address[7] and address[2], which gives 1, six zeros, 2.
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

void append_ipv6(std::string& out, const std::array<uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    size_t compress = 8, best = 1;
    for (size_t i = 0; i < 8;) {
        size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        // best starts at 1, so a single zero piece never qualifies, and the strict comparison
        // keeps the earlier of two runs of equal length. If compress stays 8, no index matches it
        // below and nothing is shortened.
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('[');
    for (size_t i = 0; i < 8; ++i) {
        if (i == compress) {
            // After an earlier piece its own ':' is already written, so one more completes the
            // "::"; at the very start both are needed. The index then skips the run, with the
            // loop's ++i taking the last step.
            out.append(i == 0 ? "::" : ":");
            i += best - 1;
            continue;
        }
        const unsigned v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (v >> shift) & 0xF;
            // Leading zeros are left out, but the last digit is written in every case, so a lone
            // zero piece reads "0".
            if (digit || started || shift == 0) {
                out.push_back(hex[digit]);
                started = true;
            }
        }
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
}

// ---- Domains ----------------------------------------------------------------

// UTS 46 processing with the URL Standard's options: non-transitional,
// CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off. The object is
// immutable and safe to share between threads.
const UIDNA* uts46() {
    // A function-local static is initialised exactly once even when several threads arrive
    // together. The object is never closed and stays for the life of the process.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* created =
            uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                            &status);
        if (U_FAILURE(status))
            std::abort();  // only when ICU's data is missing
        return created;
    }();
    return idna;
}

// The errors the URL Standard turns off: CheckHyphens (leading, trailing and
// third-and-fourth-position hyphens) and VerifyDnsLength (empty labels, label
// and name lengths).
constexpr uint32_t ignored_idna_errors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Code points whose UTS 46 status changed after Unicode 15.0, the version of
// ICU's data here, and that were assigned by then: each is mapped (to its
// replacement) or ignored (to nothing) by the current mapping table, where
// ICU's older data disallows it or maps it elsewhere. Taken from a comparison
// of the Unicode 17 IDNA mapping table with ICU's processing of every code
// point. Mapping these first gives the current result, as every replacement
// is valid in both versions.
struct IdnaRemap {
    char32_t from;
    std::u32string_view to;
};
// Must stay sorted by the from field, because find_remap does a binary search.
constexpr IdnaRemap idna_remaps[] = {
    {0x04C0, U"\U000004CF"},
    {0x10A0, U"\U00002D00"},
    {0x10A1, U"\U00002D01"},
    {0x10A2, U"\U00002D02"},
    {0x10A3, U"\U00002D03"},
    {0x10A4, U"\U00002D04"},
    {0x10A5, U"\U00002D05"},
    {0x10A6, U"\U00002D06"},
    {0x10A7, U"\U00002D07"},
    {0x10A8, U"\U00002D08"},
    {0x10A9, U"\U00002D09"},
    {0x10AA, U"\U00002D0A"},
    {0x10AB, U"\U00002D0B"},
    {0x10AC, U"\U00002D0C"},
    {0x10AD, U"\U00002D0D"},
    {0x10AE, U"\U00002D0E"},
    {0x10AF, U"\U00002D0F"},
    {0x10B0, U"\U00002D10"},
    {0x10B1, U"\U00002D11"},
    {0x10B2, U"\U00002D12"},
    {0x10B3, U"\U00002D13"},
    {0x10B4, U"\U00002D14"},
    {0x10B5, U"\U00002D15"},
    {0x10B6, U"\U00002D16"},
    {0x10B7, U"\U00002D17"},
    {0x10B8, U"\U00002D18"},
    {0x10B9, U"\U00002D19"},
    {0x10BA, U"\U00002D1A"},
    {0x10BB, U"\U00002D1B"},
    {0x10BC, U"\U00002D1C"},
    {0x10BD, U"\U00002D1D"},
    {0x10BE, U"\U00002D1E"},
    {0x10BF, U"\U00002D1F"},
    {0x10C0, U"\U00002D20"},
    {0x10C1, U"\U00002D21"},
    {0x10C2, U"\U00002D22"},
    {0x10C3, U"\U00002D23"},
    {0x10C4, U"\U00002D24"},
    {0x10C5, U"\U00002D25"},
    {0x115F, U""},
    {0x1160, U""},
    {0x17B4, U""},
    {0x17B5, U""},
    {0x180E, U""},
    {0x1E9E, U"\U000000DF"},
    {0x2061, U""},
    {0x2062, U""},
    {0x2063, U""},
    {0x206A, U""},
    {0x206B, U""},
    {0x206C, U""},
    {0x206D, U""},
    {0x206E, U""},
    {0x206F, U""},
    {0x2132, U"\U0000214E"},
    {0x2183, U"\U00002184"},
    {0x3164, U""},
    {0xFFA0, U""},
    {0x1D173, U""},
    {0x1D174, U""},
    {0x1D175, U""},
    {0x1D176, U""},
    {0x1D177, U""},
    {0x1D178, U""},
    {0x1D179, U""},
    {0x1D17A, U""},
    {0x2F868, U"\U000036FC"},
    {0x2F874, U"\U00005F53"},
    {0x2F91F, U"\U000243AB"},
    {0x2F95F, U"\U00007AEE"},
    {0x2F9BF, U"\U000045D7"},
};

const IdnaRemap* find_remap(char32_t c) {
    // A quick way out for the code points below the first entry, ASCII among them, which spares
    // them the search.
    if (c < idna_remaps[0].from)
        return nullptr;
    const auto* end = std::end(idna_remaps);
    const auto* found = std::lower_bound(std::begin(idna_remaps), end, c,
                                         [](const IdnaRemap& r, char32_t v) { return r.from < v; });
    // lower_bound gives the first entry that is not below c, which may be a different code point
    // or the end, so equality still has to be checked.
    return found != end && found->from == c ? found : nullptr;
}

// `domain` (valid UTF-8) with the code points of idna_remaps replaced; the
// result lives in `storage` when anything changed.
std::string_view remapped(std::string_view domain, std::string& storage) {
    bool changed = false;
    for (size_t i = 0; i < domain.size();) {
        const auto lead = static_cast<unsigned char>(domain[i]);
        // The lead byte alone gives the length of the sequence, and the following bytes are read
        // without a bounds check. This holds only for valid UTF-8, which parse_domain makes sure
        // of before it calls idna_to_ascii.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. E1 82 A0 gives (1 << 12) | (2 << 6) | 0x20 = 0x10A0, which the table maps to
        // U+2D00.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(domain[i + k]) & 0x3F);
        const IdnaRemap* remap = find_remap(c);
        // The part before the first replacement is copied only now, so a name that needs no change
        // costs no allocation. From here on storage receives each code point, replaced or as it
        // was.
        if (remap && !changed) {
            storage.assign(domain.substr(0, i));
            changed = true;
        }
        if (remap) {
            for (const char32_t r : remap->to)
                append_utf8(storage, r);
        } else if (changed) {
            storage.append(domain.substr(i, length));
        }
        i += length;
    }
    return changed ? std::string_view(storage) : domain;
}

// Domain to ASCII of the URL Standard for a name that is not plain ASCII.
// Appends the result to `out`; fails on any error the standard keeps, and on
// an empty result.
bool idna_to_ascii(std::string_view domain, std::string& out) {
    // Keeps size * 2 + 16 within int32_t, the type in which ICU takes its lengths.
    if (domain.size() > INT32_MAX / 4)
        return false;
    std::string storage;
    domain = remapped(domain, storage);
    const size_t start = out.size();
    // A name never grows by more than its Punycode expansion; start with room
    // for the common case and retry once with the size ICU asks for.
    size_t capacity = domain.size() * 2 + 16;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(start + capacity);
        // Both must be fresh for each attempt: an ICU call that is handed a status already in
        // error does nothing.
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = uidna_nameToASCII_UTF8(
            uts46(), domain.data(), static_cast<int32_t>(domain.size()), out.data() + start,
            static_cast<int32_t>(capacity), &info, &status);
        // On overflow ICU returns the length it needs, so the second attempt has exactly that much
        // room.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = static_cast<size_t>(length);
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0 || length == 0) {
            // The scratch room is cut off again, so on failure out is as long as it was on entry.
            out.resize(start);
            return false;
        }
        out.resize(start + static_cast<size_t>(length));
        return true;
    }
    out.resize(start);
    return false;
}

// What the input needs before parsing, found in one pass over 8 bytes at a
// time: whether it holds a tab or newline, and whether it holds non-ASCII.
constexpr unsigned char tab_or_newline = 1, non_ascii = 2;

unsigned char scan_input(std::string_view input) {
    constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const auto has_byte = [](uint64_t word, unsigned char byte) {
        // The xor turns a matching byte into 0. Subtracting 1 from a 0 byte sets its top bit, and
        // ~x shows that the bit was clear before, so the result is non-zero exactly when some byte
        // of the word matches.
        const uint64_t x = word ^ (ones * byte);
        return ((x - ones) & ~x & highs) != 0;
    };
    unsigned char seen = 0;
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= input.size(); i += 8) {
        uint64_t word;
        // memcpy reads eight bytes at an address of whatever alignment, where a cast pointer would
        // need an aligned one.
        std::memcpy(&word, input.data() + i, 8);
        high |= word;
        if (has_byte(word, '\t') || has_byte(word, '\n') || has_byte(word, '\r'))
            seen |= tab_or_newline;
    }
    // The last bytes, at most seven, are taken singly, so nothing is read past the end of the
    // input.
    for (; i < input.size(); ++i) {
        const auto b = static_cast<unsigned char>(input[i]);
        high |= b;
        if (b == '\t' || b == '\n' || b == '\r')
            seen |= tab_or_newline;
    }
    // high is the or of the bytes seen, so one top bit among them is enough. The single bytes land
    // in its lowest byte, which highs covers as well.
    if (high & highs)
        seen |= non_ascii;
    return seen;
}

constexpr const char* message_no_base = "invalid URL: relative URL without a base";
constexpr const char* message_opaque_base =
    "invalid URL: relative URL with a cannot-be-a-base base";
constexpr const char* message_empty_host = "invalid URL: empty host";
constexpr const char* message_port = "invalid URL: invalid port number";
constexpr const char* message_ipv4 = "invalid URL: invalid IPv4 address";
constexpr const char* message_ipv6 = "invalid URL: invalid IPv6 address";
constexpr const char* message_idna = "invalid URL: invalid international domain name";
constexpr const char* message_domain_char = "invalid URL: invalid domain character";
constexpr const char* message_host_char = "invalid URL: invalid host character";
constexpr const char* message_too_long = "invalid URL: URL is too long";

}  // namespace

// The basic URL parser. It writes the serialisation left to right into one
// string; the only edits that reach back are truncations of its tail (a path
// segment removed by "..", a base query dropped), plus the "/." that is put
// before a host-less path starting with "//" at the very end.
class UrlParser {
  public:
    // Stores a view of the input and a pointer to the base, so both must outlive run(). An object
    // serves one parse, as finish() moves the result out of it.
    UrlParser(std::string_view input, const Url* base) : m_in(input), m_base(base) {}

    Result<Url> run();

  private:
    enum class State : uint8_t {
        SchemeStart,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };
    using SchemeKind = Url::SchemeKind;

    // Much depends on this: with a special scheme a backslash acts as a slash, a host without
    // brackets goes through parse_domain, and the query has its own encode set. It is meaningful
    // only once set_scheme has run.
    bool special() const { return m_url.m_scheme != SchemeKind::NotSpecial; }
    // The index must not be negative. Past the end it gives eof, so lookahead such as at(p + 1)
    // needs no check of its own.
    int at(ptrdiff_t i) const {
        return i < static_cast<ptrdiff_t>(m_in.size()) ? static_cast<unsigned char>(m_in[i]) : eof;
    }
    std::string_view buffer(ptrdiff_t end) const {
        return m_in.substr(m_buffer_start, static_cast<size_t>(end) - m_buffer_start);
    }

    void set_scheme(SchemeKind kind);
    // Parts of the base URL to copy.
    enum BasePart : unsigned { Authority = 1u, Path = 2u, Query = 4u };
    void copy_base(unsigned parts);
    void enter_authority(size_t first);
    void take_userinfo(ptrdiff_t end);
    void finish_userinfo();
    bool parse_host(std::string_view text, bool opaque);
    bool parse_domain(std::string_view text);
    void finish_segment(int c);
    void shorten_path();
    void start_query();
    void start_fragment();
    void drop_query();
    static SchemeKind scheme_kind(std::string_view scheme);
    bool base_is_file() const { return m_base && m_base->m_scheme == SchemeKind::File; }
    Result<Url> finish();

    std::string_view m_in;
    const Url* m_base;
    Url m_url;
    // Another name for the result's own text, so what is appended here needs no copy at the end.
    // The size_t offsets down to m_authority_start index into it, whereas m_buffer_start indexes
    // into m_in.
    std::string& m_out = m_url.m_href;
    // The offsets are kept wide while parsing and narrowed once at the end.
    size_t m_scheme_end = 0;
    // With a password, its ':' stands at this offset. Without user information the value equals
    // m_host_start, which is how the accessors see that there is none.
    size_t m_username_end = 0;
    size_t m_host_start = 0;
    size_t m_host_end = 0;
    size_t m_path_start = 0;
    // npos means that there is no query at all, which differs from an empty one, where the '?' is
    // still written. The same goes for the fragment.
    size_t m_query_start = std::string::npos;
    size_t m_fragment_start = std::string::npos;
    // The offset just after the "//"; finish_userinfo compares the output size with it to see
    // whether any user information was written.
    size_t m_authority_start = 0;
    size_t m_buffer_start = 0;  // where the pending text of the current state begins in m_in
    // Offset in m_out of the '/' that opens the current path segment; the text of the segment
    // starts one past it.
    size_t m_segment_slash = 0;
    // True while the '/' of a segment has been written but finish_segment has not run. It lets
    // FileHost hand a segment it has begun to the Path state.
    bool m_segment_open = false;
    bool m_at_sign_seen = false;
    bool m_password_token_seen = false;
    bool m_inside_brackets = false;
    // Set by whichever step fails; run() looks at it after each state and turns it into the failed
    // result.
    const char* m_error = nullptr;
};

// Expects lower case without the ':', which is what SchemeStart has in m_out when it calls this.
Url::SchemeKind UrlParser::scheme_kind(std::string_view scheme) {
    switch (scheme.size()) {
        case 2:
            return scheme == "ws" ? SchemeKind::Ws : SchemeKind::NotSpecial;
        case 3:
            return scheme == "wss"   ? SchemeKind::Wss
                   : scheme == "ftp" ? SchemeKind::Ftp
                                     : SchemeKind::NotSpecial;
        case 4:
            return scheme == "http"   ? SchemeKind::Http
                   : scheme == "file" ? SchemeKind::File
                                      : SchemeKind::NotSpecial;
        case 5:
            return scheme == "https" ? SchemeKind::Https : SchemeKind::NotSpecial;
        default:
            return SchemeKind::NotSpecial;
    }
}

// To be called when m_out holds exactly the scheme and its ':', since the last character is taken
// as the end of the scheme. For "http:" that gives m_scheme_end = 4 and 5 for the others, the
// state of a URL with an empty path and no authority.
void UrlParser::set_scheme(SchemeKind kind) {
    m_url.m_scheme = kind;
    m_scheme_end = m_out.size() - 1;
    m_username_end = m_host_start = m_host_end = m_path_start = m_out.size();
}

// Copies the given parts of the base after the scheme, which must already be
// the base's. Offsets line up with the base's because everything before them
// is the same.
void UrlParser::copy_base(unsigned parts) {
    const Url& base = *m_base;
    const bool authority = parts & Authority, path = parts & Path, query = parts & Query;
    // Cuts back to "scheme:". This also removes the "//" that the File state has just written,
    // which would otherwise appear twice.
    m_out.resize(m_scheme_end + 1);
    if (authority && base.has_host()) {
        // Copies everything from just after the scheme's ':' up to the base's path: the "//", the
        // user information, the host and the port.
        m_out.append(base.m_href, m_out.size(), base.m_path_start - m_out.size());
        m_username_end = base.m_username_end;
        m_host_start = base.m_host_start;
        m_host_end = base.m_host_end;
        m_url.m_port = base.m_port;
        m_url.m_host_kind = base.m_host_kind;
    }
    m_path_start = m_out.size();
    if (path) {
        m_out.append(base.pathname());
        m_url.m_opaque_path = base.m_opaque_path;
    }
    if (query && base.m_query_start != Url::npos) {
        m_query_start = m_out.size();
        // The copied query includes its '?' and stops before the base's fragment, which is never
        // taken over.
        const size_t end =
            base.m_fragment_start == Url::npos ? base.m_href.size() : base.m_fragment_start;
        m_out.append(base.m_href, base.m_query_start, end - base.m_query_start);
    }
}

// The argument is the index in m_in of the first byte of the authority; the "//" is written here
// whatever slashes the input had.
void UrlParser::enter_authority(size_t first) {
    m_out.append("//");
    m_authority_start = m_username_end = m_out.size();
    m_buffer_start = first;
}

// The text before an "@" is user information: up to the first ":" the
// username, after it the password. A later "@" makes the earlier one part of
// the user information.
void UrlParser::take_userinfo(ptrdiff_t end) {
    // One more "@" has turned up, so the previous one belonged to the user information. For
    // "a@b@c" the first call writes "a" and the second adds "%40b".
    if (m_at_sign_seen)
        m_out.append("%40");
    m_at_sign_seen = true;
    for (size_t i = m_buffer_start; i < static_cast<size_t>(end); ++i) {
        const char c = m_in[i];
        // Only the first ':' separates the username from the password; later ones go through the
        // encoder as part of the password.
        if (c == ':' && !m_password_token_seen) {
            m_password_token_seen = true;
            m_username_end = m_out.size();
            m_out.push_back(':');
            continue;
        }
        percent_encode_append(m_out, std::string_view(&c, 1), EncodeSet::Userinfo);
    }
    // Until a ':' turns up, the username grows with each call, so its end moves along with the
    // output.
    if (!m_password_token_seen)
        m_username_end = m_out.size();
}

void UrlParser::finish_userinfo() {
    if (m_at_sign_seen) {
        // An empty password loses its ':' as well: "u:@h" is written as "u@h".
        const bool has_password = m_password_token_seen && m_out.size() > m_username_end + 1;
        if (m_password_token_seen && !has_password)
            m_out.resize(m_username_end);
        // If nothing is left of the user information, as for "@h" or ":@h", the '@' is dropped
        // too.
        if (m_out.size() > m_authority_start)
            m_out.push_back('@');
    } else {
        m_username_end = m_out.size();
    }
    m_host_start = m_out.size();
}

bool UrlParser::parse_host(std::string_view text, bool opaque) {
    // The host has to begin exactly at m_host_start, because parse_domain and the accessors read
    // it from there.
    m_out.resize(m_host_start);
    if (!text.empty() && text[0] == '[') {
        // This also catches a lone "[", whose last character is itself, so the text below has at
        // least two characters and size() - 2 cannot wrap.
        if (text.back() != ']') {
            m_error = message_ipv6;
            return false;
        }
        const auto address = parse_ipv6(text.substr(1, text.size() - 2));
        if (!address) {
            m_error = message_ipv6;
            return false;
        }
        append_ipv6(m_out, *address);
        m_url.m_host_kind = HostKind::Ipv6;
    } else if (opaque) {
        // Checked on the text as it was given, before encoding. '%' is not in this set, so escapes
        // in an opaque host are accepted, unlike in a domain.
        for (const char c : text) {
            if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
                m_error = message_host_char;
                return false;
            }
        }
        percent_encode_append(m_out, text, EncodeSet::C0Control);
        m_url.m_host_kind = text.empty() ? HostKind::Empty : HostKind::Opaque;
    } else if (!parse_domain(text)) {
        return false;
    }
    // Marks the end of the host itself. A port may still follow, so the callers set m_path_start
    // on their own.
    m_host_end = m_out.size();
    return true;
}

bool UrlParser::parse_domain(std::string_view text) {
    std::string decoded;
    // Decoding comes first so that the checks below see the real bytes: "ex%61mple" becomes
    // "example", and a '/' hidden as "%2F" is found and refused. decoded has to live as long as
    // text, which now points into it.
    if (text.find('%') != std::string_view::npos) {
        decoded = percent_decode(text);
        text = decoded;
    }
    // A name in ASCII is only lower-cased; Punycode labels in it are taken as
    // they are.
    const size_t start = m_out.size();
    // Bets on ASCII: the lower-cased name is written straight into the output while the classes of
    // its bytes are collected. If one is not ASCII, the attempt is cut off again and idna_to_ascii
    // writes the name instead.
    m_out.resize(start + text.size());
    unsigned char seen = 0;
    char* const out = m_out.data() + start;  // local pointers: char stores alias everything
    const char* const in = text.data();
    for (size_t i = 0, size = text.size(); i < size; ++i) {
        seen |= byte_classes[static_cast<unsigned char>(in[i])];
        out[i] = to_ascii_lower(in[i]);
    }
    if (seen & not_ascii) {
        m_out.resize(start);
        if (!is_valid_utf8(text) || !idna_to_ascii(text, m_out)) {
            // Invalid UTF-8 would read as U+FFFD, which UTS 46 disallows.
            m_error = message_idna;
            return false;
        }
        // The classes have to be collected anew from the result, since the mapping can yield ASCII
        // that the input did not have, such as '/' from a full-width solidus.
        seen = 0;
        for (const char c : std::string_view(m_out).substr(start))
            seen |= byte_classes[static_cast<unsigned char>(c)];
    }
    if (seen & forbidden_in_domain) {
        m_error = message_domain_char;
        return false;
    }
    const std::string_view domain = std::string_view(m_out).substr(m_host_start);
    // Looks at the finished name, so digits that came out of decoding or IDNA mapping count too.
    // "0x7F.1" ends in a number and is replaced by 127.0.0.1.
    if (ends_in_number(domain)) {
        const auto address = parse_ipv4(domain);
        if (!address) {
            m_error = message_ipv4;
            return false;
        }
        m_out.resize(m_host_start);
        append_ipv4(m_out, *address);
        m_url.m_host_kind = HostKind::Ipv4;
    } else {
        m_url.m_host_kind = HostKind::Domain;
    }
    return true;
}

// A path segment has been read up to `c`; "." and ".." take effect here.
void UrlParser::finish_segment(int c) {
    // Tells whether another segment follows. If so, that segment writes its own '/', so the cases
    // below must not leave one behind.
    const bool slash = c == '/' || (c == '\\' && special());
    const std::string_view segment = std::string_view(m_out).substr(m_segment_slash + 1);
    // Removes the ".." with its own slash, then the segment before it. "/a/b/.." shrinks to "/a/b"
    // and then to "/a"; at the end of the path a '/' is added, giving "/a/".
    if (is_double_dot(segment)) {
        m_out.resize(m_segment_slash);
        shorten_path();
        if (!slash)
            m_out.push_back('/');
    } else if (is_single_dot(segment)) {
        // "/a/." at the end of the path keeps the slash and gives "/a/"; with more to come the
        // slash goes as well, as in "/a/./b", which becomes "/a/b".
        m_out.resize(slash ? m_segment_slash : m_segment_slash + 1);
    } else if (m_url.m_scheme == SchemeKind::File && m_segment_slash == m_path_start &&
               is_windows_drive_letter(segment)) {
        // Past the slash and the letter stands the ':' or '|'; "/C|" becomes "/C:". This happens
        // only for the first segment of a file URL.
        m_out[m_segment_slash + 2] = ':';
    }
    m_segment_open = false;
}

void UrlParser::shorten_path() {
    const std::string_view path = std::string_view(m_out).substr(m_path_start);
    if (path.empty())
        return;
    // Without this, ".." after "/C:" would climb out of the drive.
    if (m_url.m_scheme == SchemeKind::File && path.size() == 3 && is_alpha(path[1]) &&
        path[2] == ':') {
        return;  // a lone drive letter stays
    }
    // A path that gets here starts with '/', so the last '/' of the output lies inside it and the
    // cut cannot reach the host.
    m_out.resize(m_out.rfind('/'));
}

void UrlParser::start_query() {
    // A relative reference such as "?x" may have copied the base's query, which the new one
    // replaces.
    drop_query();
    m_query_start = m_out.size();
    m_out.push_back('?');
}

void UrlParser::start_fragment() {
    m_fragment_start = m_out.size();
    m_out.push_back('#');
}

void UrlParser::drop_query() {
    if (m_query_start != std::string::npos) {
        // Everything from the '?' on goes, so this has to run before anything else is written
        // behind the query.
        m_out.resize(m_query_start);
        m_query_start = std::string::npos;
    }
}

Result<Url> UrlParser::run() {
    // Room for the input, the parts of the base and a few added characters, so that the string
    // rarely has to grow.
    m_out.reserve(m_in.size() + (m_base ? m_base->m_href.size() : 0) + 8);
    State state = State::SchemeStart;
    const auto n = static_cast<ptrdiff_t>(m_in.size());
    // Each pass runs one state at byte p, and the loop then moves on by one. A state that does --p
    // hands the same byte to the next state; one that has read ahead leaves p on the last byte it
    // used up. There is also a pass with p == n and c == eof, so that states can finish their work
    // at the end.
    for (ptrdiff_t p = 0;; ++p) {
        int c = at(p);
        switch (state) {
            case State::SchemeStart: {
                if (!is_alpha(c)) {
                    state = State::NoScheme;
                    --p;
                    break;
                }
                // The whole scheme is looked for at once. Nothing has been written to m_out when
                // this fails, and the Relative state relies on that.
                ptrdiff_t end = p + 1;
                while (end < n && is_scheme_byte(m_in[static_cast<size_t>(end)]))
                    ++end;
                if (at(end) != ':') {
                    // Not a scheme after all: start over without one.
                    state = State::NoScheme;
                    // The loop's ++p brings this back to 0, so NoScheme sees the first byte.
                    p = -1;
                    break;
                }
                const size_t length = static_cast<size_t>(end - p);
                m_out.resize(length);
                char* const out = m_out.data();
                const char* const in = m_in.data() + p;
                for (size_t i = 0; i < length; ++i)
                    out[i] = to_ascii_lower(in[i]);
                // Leaves p on the ':', so the next state starts with the byte after it.
                p = end;
                // The order matters here: scheme_kind needs the name without the ':', while
                // set_scheme needs the ':' in place.
                const SchemeKind kind = scheme_kind(m_out);
                m_out.push_back(':');
                set_scheme(kind);
                if (kind == SchemeKind::File) {
                    state = State::File;
                } else if (special() && m_base && m_base->m_scheme == kind) {
                    // "http:x" against an http base may be relative to it. The scheme is already
                    // in m_out, so the Relative state finds it non-empty and does not write it
                    // again.
                    state = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (at(p + 1) == '/') {
                    state = State::PathOrAuthority;
                    // Steps over the '/', so PathOrAuthority sees the byte after it and decides
                    // whether a second slash makes this an authority.
                    ++p;
                } else {
                    // Not special and without a slash, as in "mailto:x": the rest is kept as one
                    // piece of text, with no host and no segments.
                    m_url.m_opaque_path = true;
                    state = State::OpaquePath;
                }
                break;
            }

            case State::NoScheme:
                if (!m_base) {
                    // Setting m_error is enough; the check after the switch ends the parse.
                    m_error = message_no_base;
                } else if (m_base->m_opaque_path && c != '#') {
                    m_error = message_opaque_base;
                } else if (m_base->m_opaque_path) {
                    // Only a fragment can be resolved against an opaque path. The base is copied
                    // up to its own fragment, and p is on the '#', so the loop goes on with the
                    // text after it.
                    m_out.assign(m_base->protocol());
                    set_scheme(m_base->m_scheme);
                    copy_base(Path | Query);
                    start_fragment();
                    state = State::Fragment;
                } else if (m_base->m_scheme != SchemeKind::File) {
                    state = State::Relative;
                    --p;
                } else {
                    // A file base gets its own state because drive letters and the empty host need
                    // different treatment.
                    state = State::File;
                    --p;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && at(p + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    enter_authority(static_cast<size_t>(p + 1));
                    state = State::Authority;
                } else {
                    // The one slash read so far is not lost: the Path state writes the '/' of each
                    // segment itself, so "a:/b" keeps its slash.
                    state = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                // Empty when the reference had no scheme; then the base's is used. Otherwise
                // SchemeStart has written it.
                if (m_out.empty()) {
                    m_out.assign(m_base->protocol());
                    set_scheme(m_base->m_scheme);
                }
                if (c == '/' || (special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    copy_base(Authority | Path | Query);
                    if (c == '?') {
                        start_query();
                        state = State::Query;
                    } else if (c == '#') {
                        start_fragment();
                        state = State::Fragment;
                    } else if (c != eof) {
                        // The query has to go first, because shorten_path takes everything from
                        // m_path_start to the end of the output as the path.
                        drop_query();
                        shorten_path();
                        state = State::Path;
                        --p;
                    }
                }
                break;

            case State::RelativeSlash:
                if (special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    enter_authority(static_cast<size_t>(p + 1));
                    state = State::Authority;
                } else {
                    copy_base(Authority);
                    state = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(p + 1) == '/') {
                    ++p;
                } else {
                    --p;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    enter_authority(static_cast<size_t>(p));
                    state = State::Authority;
                    --p;
                }
                break;

            case State::Authority: {
                const unsigned char stop = at_sign | ends_component | (special() ? backslash : 0);
                // Looks ahead to the end of the authority, because whether a ':' belongs to a
                // password or a port depends on a later '@'. The text before each '@' goes to
                // take_userinfo, and the buffer restarts behind it.
                for (; p < n; ++p) {
                    const auto b = static_cast<unsigned char>(m_in[static_cast<size_t>(p)]);
                    if (!(byte_classes[b] & stop))
                        continue;
                    if (b != '@')
                        break;
                    take_userinfo(p);
                    m_buffer_start = static_cast<size_t>(p + 1);
                }
                if (m_at_sign_seen && m_buffer_start == static_cast<size_t>(p)) {
                    m_error = message_empty_host;
                    break;
                }
                finish_userinfo();
                // Back to the byte after the last '@', or to the start of the authority if there
                // was none, so that the Host state reads the text again; the -1 makes up for the
                // loop's ++p.
                p = static_cast<ptrdiff_t>(m_buffer_start) - 1;
                state = State::Host;
                break;
            }

            case State::Host: {
                const unsigned char stop =
                    ends_component | colon | bracket | (special() ? backslash : 0);
                // A ':' inside brackets belongs to an IPv6 address and does not end the host; '/',
                // '?' and '#' end it even there, and parse_host then fails for want of the closing
                // bracket.
                for (; p < n; ++p) {
                    const auto b = static_cast<unsigned char>(m_in[static_cast<size_t>(p)]);
                    if (!(byte_classes[b] & stop))
                        continue;
                    if (b == '[') {
                        m_inside_brackets = true;
                    } else if (b == ']') {
                        m_inside_brackets = false;
                    } else if (b != ':' || !m_inside_brackets) {
                        break;
                    }
                }
                const std::string_view text = buffer(p);
                if (at(p) == ':') {
                    if (text.empty()) {
                        m_error = message_empty_host;
                        break;
                    }
                    if (!parse_host(text, !special()))
                        break;
                    m_buffer_start = static_cast<size_t>(p + 1);
                    state = State::Port;
                } else {
                    // The delimiter is left for PathStart, which must see it to tell a path from a
                    // query or fragment.
                    --p;
                    if (special() && text.empty()) {
                        m_error = message_empty_host;
                        break;
                    }
                    if (!parse_host(text, !special()))
                        break;
                    m_path_start = m_out.size();
                    state = State::PathStart;
                }
                break;
            }

            case State::Port:
                while (is_digit(at(p)))
                    ++p;
                c = at(p);
                if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    const std::string_view text = buffer(p);
                    // "h:" with no digits is accepted, and the ':' is left out of the result.
                    if (!text.empty()) {
                        uint32_t port = 0;
                        for (const char d : text) {
                            port = port * 10 + static_cast<uint32_t>(d - '0');
                            // Stopping at the first value that is too large keeps it below 655360,
                            // so a long row of digits cannot overflow.
                            if (port > 65535)
                                break;
                        }
                        if (port > 65535) {
                            m_error = message_port;
                            break;
                        }
                        // Indexed by the numeric value of SchemeKind, so the entries must follow
                        // the order of that enum. A parsed port is never negative, so -1 matches
                        // none and the port is then kept.
                        static constexpr int default_ports[] = {-1, 80, 443, 80, 443, 21, -1};
                        if (static_cast<int>(port) !=
                            default_ports[static_cast<int>(m_url.m_scheme)]) {
                            m_out.push_back(':');
                            append_decimal(m_out, port);
                            m_url.m_port = static_cast<int32_t>(port);
                        }
                    }
                    m_path_start = m_out.size();
                    state = State::PathStart;
                    --p;
                } else {
                    m_error = message_port;
                }
                break;

            case State::File:
                // Arriving from SchemeStart the scheme is already there, arriving from NoScheme
                // the output is empty; assigning puts both on the same footing.
                m_out.assign("file:");
                set_scheme(SchemeKind::File);
                m_out.append("//");
                // set_scheme has placed these before the "//", so they are set again behind it.
                // Until a host is found, the URL has an empty one.
                m_username_end = m_host_start = m_host_end = m_path_start = m_out.size();
                m_url.m_host_kind = HostKind::Empty;
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base_is_file()) {
                    // As in the Relative state, the base is taken over first and then cut back.
                    // copy_base starts again right after "file:", so the "//" above does no harm.
                    copy_base(Authority | Path | Query);
                    if (c == '?') {
                        start_query();
                        state = State::Query;
                    } else if (c == '#') {
                        start_fragment();
                        state = State::Fragment;
                    } else if (c != eof) {
                        drop_query();
                        if (!starts_with_windows_drive_letter(
                                m_in.substr(static_cast<size_t>(p)))) {
                            shorten_path();
                        } else {
                            m_out.resize(m_path_start);
                        }
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    m_buffer_start = static_cast<size_t>(p + 1);
                    state = State::FileHost;
                } else {
                    if (base_is_file()) {
                        copy_base(Authority);
                        const std::string_view base_path = m_base->pathname();
                        if (!starts_with_windows_drive_letter(
                                m_in.substr(static_cast<size_t>(p))) &&
                            base_path.size() >= 3 && is_alpha(base_path[1]) &&
                            base_path[2] == ':' && (base_path.size() == 3 || base_path[3] == '/')) {
                            m_out.append(base_path.substr(0, 3));
                        }
                    }
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                // Other bytes simply pass by: they stay in the buffer, which began after the
                // second slash, until a delimiter or the end shows up.
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    const std::string_view text = buffer(p);
                    --p;
                    if (is_windows_drive_letter(text)) {
                        // "file://C:/x": the drive letter starts the path.
                        m_segment_slash = m_out.size();
                        m_out.push_back('/');
                        m_out.append(text);
                        // The segment stays open, so the Path state adds no second slash, and
                        // finish_segment can turn a '|' into ':'.
                        m_segment_open = true;
                        state = State::Path;
                    } else {
                        if (!text.empty()) {
                            if (!parse_host(text, false))
                                break;
                            if (std::string_view(m_out).substr(m_host_start) == "localhost") {
                                m_out.resize(m_host_start);
                                m_host_end = m_host_start;
                                m_url.m_host_kind = HostKind::Empty;
                            }
                        }
                        m_path_start = m_out.size();
                        state = State::PathStart;
                    }
                }
                break;

            case State::PathStart:
                if (special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\')
                        --p;
                } else if (c == '?') {
                    start_query();
                    state = State::Query;
                } else if (c == '#') {
                    start_fragment();
                    state = State::Fragment;
                } else if (c != eof) {
                    state = State::Path;
                    if (c != '/')
                        --p;
                }
                break;

            case State::Path: {
                // Each pass takes one segment and leaves p on its delimiter. A '/' there is
                // skipped by the loop and written at the start of the next pass; after "a/" that
                // is a pass at eof, which writes the last '/'.
                if (!m_segment_open) {
                    m_segment_slash = m_out.size();
                    m_out.push_back('/');
                    m_segment_open = true;
                }
                // Take the run of segment bytes in one go, escaping on the way.
                const unsigned char stop = ends_component | (special() ? backslash : 0);
                ptrdiff_t run = p;
                for (; p < n; ++p) {
                    const auto b = static_cast<unsigned char>(m_in[static_cast<size_t>(p)]);
                    const unsigned char cls = byte_classes[b];
                    if (!cls)
                        continue;
                    if (cls & stop)
                        break;
                    if (cls & in_path_encode_set) {
                        // Flushes the bytes that need no change, writes the escape and starts a
                        // new run behind it: "a b" is written as "a", "%20", "b".
                        m_out.append(m_in.data() + run, static_cast<size_t>(p - run));
                        append_escape(m_out, b);
                        run = p + 1;
                    }
                }
                m_out.append(m_in.data() + run, static_cast<size_t>(p - run));
                const int t = at(p);
                // Has to run before a '?' or '#' is written, because it takes everything after
                // m_segment_slash as the segment.
                finish_segment(t);
                if (t == '?') {
                    start_query();
                    state = State::Query;
                } else if (t == '#') {
                    start_fragment();
                    state = State::Fragment;
                }
                break;
            }

            case State::OpaquePath:
                if (c == '?') {
                    start_query();
                    state = State::Query;
                } else if (c == '#') {
                    start_fragment();
                    state = State::Fragment;
                } else if (c == ' ') {
                    const int next = at(p + 1);
                    // A space right before the query or fragment is escaped, because once that
                    // part is cut off, the space would end the URL and be trimmed when it is
                    // parsed again.
                    m_out.append(next == '?' || next == '#' ? "%20" : " ");
                } else if (c != eof) {
                    // The run up to the next byte that needs a decision.
                    ptrdiff_t end = p + 1;
                    while (end < n) {
                        const char b = m_in[static_cast<size_t>(end)];
                        if (b == '?' || b == '#' || b == ' ')
                            break;
                        ++end;
                    }
                    percent_encode_append(
                        m_out, m_in.substr(static_cast<size_t>(p), static_cast<size_t>(end - p)),
                        EncodeSet::C0Control);
                    // The loop's ++p then lands on the byte that ended the run, or on eof.
                    p = end - 1;
                }
                break;

            case State::Query: {
                // Nothing but '#' ends a query, so it is taken in one step. p may equal the input
                // size, as after a final '?'; both find and substr accept that and give an empty
                // query.
                const size_t hash = m_in.find('#', static_cast<size_t>(p));
                const size_t end = hash == std::string_view::npos ? m_in.size() : hash;
                percent_encode_append(
                    m_out, m_in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)),
                    special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                p = static_cast<ptrdiff_t>(end);
                if (hash != std::string_view::npos) {
                    start_fragment();
                    state = State::Fragment;
                }
                break;
            }

            case State::Fragment:
                // The rest of the input belongs to the fragment, further '#' characters included.
                percent_encode_append(m_out, m_in.substr(static_cast<size_t>(p)),
                                      EncodeSet::Fragment);
                p = n;
                break;
        }
        // Comes before the end test, since a state can fail on the last pass.
        if (m_error)
            return fail(m_error);
        // A state that stepped back at the end has p below n here and so gets its next pass with
        // eof.
        if (p >= n)
            break;
    }
    return finish();
}

Result<Url> UrlParser::finish() {
    // A host-less path that starts with "//" would read back as a host;
    // "/." in front keeps it a path.
    if (m_url.m_host_kind == HostKind::None && !m_url.m_opaque_path &&
        std::string_view(m_out).substr(m_path_start, 2) == "//") {
        // "a:/.//x" is reduced to the path "//x" and gets its "/." back here. m_path_start moves
        // past the two characters, so pathname() still gives "//x"; the offsets of the host lie
        // before them and stay.
        m_out.insert(m_path_start, "/.");
        m_path_start += 2;
        if (m_query_start != std::string::npos)
            m_query_start += 2;
        if (m_fragment_start != std::string::npos)
            m_fragment_start += 2;
    }
    // npos is reserved for an absent part. A text shorter than that also makes sure that the
    // offsets, none of which exceeds its size, fit in 32 bits.
    if (m_out.size() >= Url::npos)
        return fail(message_too_long);
    const auto narrow = [](size_t v) {
        return v == std::string::npos ? Url::npos : static_cast<uint32_t>(v);
    };
    m_url.m_scheme_end = narrow(m_scheme_end);
    m_url.m_username_end = narrow(m_username_end);
    m_url.m_host_start = narrow(m_host_start);
    m_url.m_host_end = narrow(m_host_end);
    m_url.m_path_start = narrow(m_path_start);
    m_url.m_query_start = narrow(m_query_start);
    m_url.m_fragment_start = narrow(m_fragment_start);
    // A member is not moved implicitly on return, so without std::move the text would be copied.
    return std::move(m_url);
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go
    // everywhere; invalid UTF-8 reads as U+FFFD.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    // Scanned after trimming, so a newline at the end of the input does not cause a copy.
    const unsigned char seen = scan_input(input);
    std::string cleaned;
    if (seen & tab_or_newline) {
        // cleaned is declared outside this block because input points into it until run() returns.
        cleaned.reserve(input.size());
        for (const char c : input) {
            if (c != '\t' && c != '\n' && c != '\r')
                cleaned.push_back(c);
        }
        input = cleaned;
    }
    // Checked after the removal, which can bring together bytes that a tab or newline had kept
    // apart.
    if ((seen & non_ascii) && !is_valid_utf8(input)) {
        cleaned = utf8_lossy(input);
        input = cleaned;
    }
    return UrlParser(input, base).run();
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
    // A base that cannot be parsed fails the call even when the input is an absolute URL.
    auto parsed_base = parse(base);
    if (!parsed_base)
        return parsed_base;
    return parse(input, &*parsed_base);
}

std::string_view Url::username() const {
    // Without a host there is no "//" after the scheme, so the + 3 that steps over "://" would
    // point into the path.
    if (!has_host())
        return {};
    return std::string_view(m_href).substr(m_scheme_end + 3, m_username_end - (m_scheme_end + 3));
}

std::string_view Url::password() const {
    if (!has_host() || m_username_end + 1 >= m_host_start || m_href[m_username_end] != ':')
        return {};
    return std::string_view(m_href).substr(m_username_end + 1,
                                           m_host_start - 1 - (m_username_end + 1));
}

std::string_view Url::host() const {
    // With a port the path starts right after its digits. Without one m_host_end is used, since
    // the "/." added by finish() may stand between it and the path.
    const uint32_t end = m_port >= 0 ? m_path_start : m_host_end;
    return std::string_view(m_href).substr(m_host_start, end - m_host_start);
}

std::string_view Url::hostname() const {
    return std::string_view(m_href).substr(m_host_start, m_host_end - m_host_start);
}

std::string_view Url::port() const {
    if (m_port < 0)
        return {};
    return std::string_view(m_href).substr(m_host_end + 1, m_path_start - (m_host_end + 1));
}

std::optional<uint16_t> Url::port_number() const {
    if (m_port < 0)
        return std::nullopt;
    return static_cast<uint16_t>(m_port);
}

std::string_view Url::pathname() const {
    // The query comes before the fragment, so the first of the two that exists ends the path.
    const size_t end = m_query_start != npos      ? m_query_start
                       : m_fragment_start != npos ? m_fragment_start
                                                  : m_href.size();
    return std::string_view(m_href).substr(m_path_start, end - m_path_start);
}

std::optional<std::string_view> Url::query() const {
    // "a:b?" gives an empty query, "a:b" gives none; search() returns an empty view for both.
    if (m_query_start == npos)
        return std::nullopt;
    const size_t end = m_fragment_start != npos ? m_fragment_start : m_href.size();
    return std::string_view(m_href).substr(m_query_start + 1, end - m_query_start - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (m_fragment_start == npos)
        return std::nullopt;
    return std::string_view(m_href).substr(m_fragment_start + 1);
}

std::string_view Url::search() const {
    const auto q = query();
    if (!q || q->empty())
        return {};
    // The view starts at the '?', which the + 1 accounts for.
    return std::string_view(m_href).substr(m_query_start, q->size() + 1);
}

std::string_view Url::hash() const {
    const auto f = fragment();
    if (!f || f->empty())
        return {};
    return std::string_view(m_href).substr(m_fragment_start);
}

std::string_view Url::href_without_fragment() const {
    return std::string_view(m_href).substr(
        0, m_fragment_start == npos ? m_href.size() : m_fragment_start);
}

std::string Url::origin() const {
    switch (m_scheme) {
        case SchemeKind::Http:
        case SchemeKind::Https:
        case SchemeKind::Ws:
        case SchemeKind::Wss:
        case SchemeKind::Ftp: {
            std::string origin(protocol());
            origin.append("//");
            origin.append(host());
            return origin;
        }
        case SchemeKind::File:
            return "null";
        case SchemeKind::NotSpecial:
            break;
    }
    if (scheme() == "blob") {
        // The path of a blob URL is itself a URL, whose origin counts if it is http or https. The
        // recursion ends there, as those two are answered by the first group of cases.
        const auto inner = parse(pathname());
        if (inner &&
            (inner->m_scheme == SchemeKind::Http || inner->m_scheme == SchemeKind::Https)) {
            return inner->origin();
        }
    }
    return "null";
}

}  // namespace lv
