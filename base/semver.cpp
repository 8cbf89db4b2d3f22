/*
 * Parses, prints and orders semantic versions. The parser moves one cursor through three numbers,
 * then an optional '-' list and an optional '+' list, and treats whatever is left as an error.
 * Ordering has two levels: `compare_precedence` looks at the numbers and the pre-release, and
 * operator<=> adds build metadata only to break ties. Identifiers stay as text, so numeric ones
 * are compared as digit strings and can't overflow.
 */
#include "base/semver.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/text_format.h"

namespace lv {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The empty test is needed because `all_of` is true for an empty range.
bool is_numeric(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, is_digit);
}

// Spaces, control characters and bytes from 0x7F up are shown in hex, so messages stay readable.
// The unsigned cast matters where char is signed: without it, high bytes would be negative.
std::string describe_char(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x21 && b < 0x7F)
        return std::string("'") + c + "'";
    char hex[16];
    std::snprintf(hex, sizeof hex, "byte 0x%02X", b);
    return hex;
}

// Compares two digit strings of any length by value; leading zeros are ignored
// here and left to the caller.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
    // A string of zeros strips to nothing, so "0" and "000" compare equal.
    const auto strip = [](std::string_view s) {
        const auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    const auto sa = strip(a), sb = strip(b);
    // Without leading zeros, more digits means a larger number: "0010" strips to "10" and beats
    // "9". At equal length, byte order is numeric order.
    if (sa.size() != sb.size())
        return sa.size() <=> sb.size();
    return sa.compare(sb) <=> 0;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    return a.compare(b) <=> 0;
}

// Whether two numeric identifiers of equal value still differ by their
// leading zeros.
enum class LeadingZeros : uint8_t { Ignored, Count };

// Identifier by identifier: numbers below words, numbers by value, words by
// bytes; then the longer list above.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b, LeadingZeros zeros) {
    const size_t n = std::min(a.size(), b.size());
    // The first pair that differs decides, and later identifiers are not looked at.
    for (size_t i = 0; i < n; ++i) {
        const bool na = is_numeric(a[i]), nb = is_numeric(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb) {
            c = compare_digits(a[i], b[i]);
            // Equal values: the longer text has more leading zeros.
            if (c == 0 && zeros == LeadingZeros::Count)
                c = a[i].size() <=> b[i].size();
        } else if (na != nb) {
            c = na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = compare_bytes(a[i], b[i]);
        }
        if (c != 0)
            return c;
    }
    // Everything in the shared part was equal, so "alpha" sorts before "alpha.1".
    return a.size() <=> b.size();
}

// The operands are swapped in the size comparison so that the empty list wins: an empty `a`
// against two identifiers gives 2 <=> 0, which is greater. Two empty lists are equal.
std::strong_ordering compare_pre_release(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    // A version without pre-release ranks above one with.
    if (a.empty() || b.empty())
        return b.size() <=> a.size();
    return compare_identifiers(a, b, LeadingZeros::Ignored);
}

// Build identifiers may have leading zeros, and counting them makes the result equal only for
// identical lists: "1" sorts before "01". No metadata sorts below any, by the length rule.
std::strong_ordering compare_build(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    return compare_identifiers(a, b, LeadingZeros::Count);
}

// Borrows the text for a single run. Error messages quote the whole input, and most add the offset
// of the cursor.
class Parser {
  public:
    explicit Parser(std::string_view text) : m_text(text) {}

    Result<Version> run() {
        if (m_text.empty())
            return fail("empty string, expected a semantic version");
        LV_TRY_ASSIGN(const auto major, number("major version number"));
        LV_TRY(expect('.', "major version number"));
        LV_TRY_ASSIGN(const auto minor, number("minor version number"));
        LV_TRY(expect('.', "minor version number"));
        LV_TRY_ASSIGN(const auto patch, number("patch version number"));

        std::vector<std::string> pre, build;
        if (at_end())
            return Version(major, minor, patch);
        // Only the '-' straight after the patch number opens the pre-release. Later ones are
        // ordinary identifier characters, so "1.0.0-a-b" has the single identifier "a-b".
        if (peek() == '-') {
            ++m_pos;
            LV_TRY_ASSIGN(auto ids, identifiers("pre-release identifier", Leading::ZerosRejected));
            pre = std::move(ids);
        }
        // '+' is not an identifier character, so it ends the pre-release list and can be tested
        // here. It may also follow the patch number directly.
        if (!at_end() && peek() == '+') {
            ++m_pos;
            LV_TRY_ASSIGN(auto ids, identifiers("build metadata", Leading::ZerosAllowed));
            build = std::move(ids);
        }
        // Reached by input such as "1.2.3_" or "1.0.0+a+b". A list that was parsed is never empty,
        // so emptiness tells which part came last and the message can name it.
        if (!at_end()) {
            return fail(lv::format("unexpected character {} at offset {} after the {} of `{}`",
                                   describe_char(peek()), m_pos,
                                   build.empty() && pre.empty() ? "patch version number"
                                   : build.empty()              ? "pre-release"
                                                                : "build metadata",
                                   m_text));
        }
        return Version(major, minor, patch, std::move(pre), std::move(build));
    }

  private:
    enum class Leading { ZerosRejected, ZerosAllowed };

    bool at_end() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }

    Error unexpected_here(std::string_view what) const {
        if (at_end()) {
            return Error{
                lv::format("unexpected end of input while parsing the {} of `{}`", what, m_text)};
        }
        return Error{lv::format("unexpected character {} at offset {} while parsing the {} of `{}`",
                                describe_char(peek()), m_pos, what, m_text)};
    }

    // Names the part before the separator, since that is what the reader has just finished: "1.2"
    // reports the end of input after the minor version number.
    Result<void> expect(char c, std::string_view after) {
        if (!at_end() && peek() == c) {
            ++m_pos;
            return {};
        }
        if (at_end()) {
            return fail(lv::format("unexpected end of input after the {} of `{}`, expected '{}'",
                                   after, m_text, c));
        }
        return fail(
            lv::format("unexpected character {} at offset {} after the {} of `{}`, expected '{}'",
                       describe_char(peek()), m_pos, after, m_text, c));
    }

    // Finds the whole run of digits before converting it, so the leading zero check can look at
    // its length.
    Result<std::uint64_t> number(std::string_view what) {
        const size_t start = m_pos;
        while (!at_end() && is_digit(peek()))
            ++m_pos;
        if (m_pos == start)
            return std::unexpected(unexpected_here(what));
        const auto digits = m_text.substr(start, m_pos - start);
        // A lone "0" is valid, while "01" is not.
        if (digits.size() > 1 && digits[0] == '0') {
            return fail(lv::format("invalid leading zero in the {} of `{}`", what, m_text));
        }
        std::uint64_t value = 0;
        for (char c : digits) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, because unsigned arithmetic would wrap silently. The
            // largest value, 18446744073709551615, passes: at its last digit, 1844674407370955161
            // equals the limit. A final 6 lowers the limit by one and is rejected.
            if (value > (UINT64_MAX - d) / 10) {
                return fail(lv::format("the {} of `{}` is too large", what, m_text));
            }
            value = value * 10 + d;
        }
        return value;
    }

    // Reads identifiers separated by dots and stops at the first character that is neither,
    // leaving the cursor there for `run` to judge. Success returns at least one identifier.
    Result<std::vector<std::string>> identifiers(std::string_view what, Leading leading) {
        std::vector<std::string> out;
        for (;;) {
            const size_t start = m_pos;
            while (!at_end() && is_identifier_char(peek()))
                ++m_pos;
            if (m_pos == start) {
                // Covers "1.0.0-", "1.0.0-a..b" and "1.0.0-+x", where a segment is missing.
                // Another character, such as '_', is reported as unexpected instead.
                if (at_end() || peek() == '.' || peek() == '+') {
                    return fail(
                        lv::format("empty identifier segment in the {} of `{}`", what, m_text));
                }
                return std::unexpected(unexpected_here(what));
            }
            std::string id(m_text.substr(start, m_pos - start));
            // The rule applies to purely numeric identifiers: "01" is rejected, while "0" and
            // "01a" are accepted.
            if (leading == Leading::ZerosRejected && id.size() > 1 && id[0] == '0' &&
                is_numeric(id)) {
                return fail(lv::format("invalid leading zero in the {} of `{}`", what, m_text));
            }
            out.push_back(std::move(id));
            if (at_end() || peek() != '.')
                return out;
            // After the dot another identifier is required, so a trailing dot ends in the empty
            // segment error.
            ++m_pos;
        }
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

}  // namespace

// Stores the parts as given; the grammar is enforced in the parser, not here.
Version::Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                 std::vector<std::string> pre_release, std::vector<std::string> build)
    : m_major(major),
      m_minor(minor),
      m_patch(patch),
      m_pre_release(std::move(pre_release)),
      m_build(std::move(build)) {}

Result<Version> Version::parse(std::string_view text) {
    return Parser(text).run();
}

// An empty list adds nothing, not even its lead character. The identifiers rc and 1 are written as
// "-rc.1", with the lead before the first and dots between the others.
std::string Version::to_string() const {
    std::string out = lv::format("{}.{}.{}", m_major, m_minor, m_patch);
    const auto append = [&](char lead, const std::vector<std::string>& ids) {
        for (size_t i = 0; i < ids.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += ids[i];
        }
    };
    append('-', m_pre_release);
    append('+', m_build);
    return out;
}

// Each part counts only when those before it are equal, and as a number, so 1.10.0 ranks above
// 1.9.9. Build metadata is not consulted: 1.0.0+1 and 1.0.0+2 are equal here.
std::strong_ordering compare_precedence(const Version& a, const Version& b) {
    if (auto c = a.major() <=> b.major(); c != 0)
        return c;
    if (auto c = a.minor() <=> b.minor(); c != 0)
        return c;
    if (auto c = a.patch() <=> b.patch(); c != 0)
        return c;
    return compare_pre_release(a.pre_release(), b.pre_release());
}

// Refines precedence into an order that also tells builds apart: 1.0.0+1 is less than 1.0.0+2. Use
// `compare_precedence` where such versions must count as equal.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = compare_precedence(a, b); c != 0)
        return c;
    return compare_build(a.build(), b.build());
}

}  // namespace lv
