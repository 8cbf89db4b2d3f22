#pragma once

// The pieces the regular expression parser, compiler and matcher share: code
// point sets, the syntax tree and the compiled program.

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/regexp.h"

namespace lv {
namespace regexp_internal {

inline constexpr uint32_t kInfinity = std::numeric_limits<uint32_t>::max();
// Limits that keep a compiled program small whatever the pattern says.
inline constexpr size_t kMaxNesting = 200;
inline constexpr size_t kMaxProgram = 100000;

// ---- Code point sets ------------------------------------------------------

using Range = std::pair<char32_t, char32_t>;

struct USetDeleter {
    void operator()(USet* set) const { uset_close(set); }
};
using USetPtr = std::unique_ptr<USet, USetDeleter>;

inline USetPtr empty_set() {
    return USetPtr(uset_openEmpty());
}

inline USetPtr range_set(std::initializer_list<Range> ranges) {
    auto set = empty_set();
    for (const auto& [lo, hi] : ranges)
        uset_addRange(set.get(), static_cast<UChar32>(lo), static_cast<UChar32>(hi));
    return set;
}

inline USetPtr digit_set() {
    return range_set({{'0', '9'}});
}
inline USetPtr word_set() {
    return range_set({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}});
}
inline USetPtr space_set() {
    return range_set({{0x09, 0x0D},
                      {0x20, 0x20},
                      {0xA0, 0xA0},
                      {0x1680, 0x1680},
                      {0x2000, 0x200A},
                      {0x2028, 0x2029},
                      {0x202F, 0x202F},
                      {0x205F, 0x205F},
                      {0x3000, 0x3000},
                      {0xFEFF, 0xFEFF}});
}

inline std::vector<Range> to_ranges(const USet* set) {
    std::vector<Range> out;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = uset_getItemCount(set);
    for (int32_t i = 0; i < count; ++i) {
        UChar32 lo = 0, hi = 0;
        const int32_t length = uset_getItem(set, i, &lo, &hi, nullptr, 0, &status);
        status = U_ZERO_ERROR;
        if (length == 0)
            out.emplace_back(static_cast<char32_t>(lo), static_cast<char32_t>(hi));
    }
    return out;
}

inline bool in_ranges(const std::vector<Range>& ranges, char32_t c) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != ranges.begin() && c <= std::prev(it)->second;
}

inline char32_t fold(char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

inline bool is_word(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline bool is_line_terminator(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

// ---- Syntax tree ----------------------------------------------------------

enum class AssertKind : uint8_t { Begin, End, WordBoundary, NotWordBoundary };

struct Node {
    enum class Kind : uint8_t {
        Empty,
        Char,
        Any,
        Class,
        Seq,
        Alt,
        Group,
        Repeat,
        Assert,
        Look,
        Backref,
        NamedBackref
    };
    Kind kind = Kind::Empty;
    char32_t c = 0;
    uint32_t index = 0;  // class, group or assertion
    int capture = -1;    // Group: its number, or -1
    uint32_t min = 0, max = 0;
    bool greedy = true, behind = false, negate = false;
    std::string name;  // NamedBackref
    // Capturing groups inside, [first, last), for clearing on each repetition.
    uint32_t first_group = 0, last_group = 0;
    std::vector<std::unique_ptr<Node>> kids;
};
using NodePtr = std::unique_ptr<Node>;

inline NodePtr make(Node::Kind kind) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    return node;
}

// ---- Program --------------------------------------------------------------

enum class Op : uint8_t {
    Char,
    Any,
    Class,
    Split,
    Jmp,
    Save,
    Assert,
    Look,
    Backref,
    Mark,
    Progress,
    Clear,
    Match
};

struct Inst {
    Op op;
    bool backward = false;
    uint32_t a = 0, b = 0;
};

}  // namespace regexp_internal

struct Regexp::Program {
    std::vector<regexp_internal::Inst> code;
    std::vector<std::vector<regexp_internal::Range>> classes;
    std::vector<std::string> names;  // per capturing group, index 0 unused
    uint32_t registers = 0;
    bool ignore_case = false;
    bool anchored = false;  // begins with ^: only a match at 0 is possible
};

namespace regexp_internal {

// Parses a pattern into its syntax tree, numbering and naming the capturing
// groups in `program`.
Result<NodePtr> parse_pattern(std::u32string pattern, bool ignore_case, Regexp::Program& program);

// The set of the property escape "{Name}" or "{Name=Value}" at text[i]
// (after "\p" or "\P"); `i` moves past it. Nothing when it names no
// property that regular expressions may use.
std::optional<USetPtr> property_escape_set(std::u32string_view text, size_t& i);

// The characters that may start, and continue, a group name.
bool is_id_start(char32_t c);
bool is_id_part(char32_t c);

}  // namespace regexp_internal
}  // namespace lv
