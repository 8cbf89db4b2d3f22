#include "base/regexp.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

namespace lv {
namespace {

constexpr uint32_t kInfinity = std::numeric_limits<uint32_t>::max();
// Limits that keep a compiled program small whatever the pattern says.
constexpr size_t kMaxNesting = 200;
constexpr size_t kMaxProgram = 100000;

// ---- Code point sets ------------------------------------------------------

using Range = std::pair<char32_t, char32_t>;

struct USetDeleter {
    void operator()(USet* set) const { uset_close(set); }
};
using USetPtr = std::unique_ptr<USet, USetDeleter>;

USetPtr empty_set() {
    return USetPtr(uset_openEmpty());
}

USetPtr range_set(std::initializer_list<Range> ranges) {
    auto set = empty_set();
    for (const auto& [lo, hi] : ranges)
        uset_addRange(set.get(), static_cast<UChar32>(lo), static_cast<UChar32>(hi));
    return set;
}

USetPtr digit_set() {
    return range_set({{'0', '9'}});
}
USetPtr word_set() {
    return range_set({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}});
}
USetPtr space_set() {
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

std::vector<Range> to_ranges(const USet* set) {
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

bool in_ranges(const std::vector<Range>& ranges, char32_t c) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != ranges.begin() && c <= std::prev(it)->second;
}

char32_t fold(char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

bool is_word(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_line_terminator(char32_t c) {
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

NodePtr make(Node::Kind kind) {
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

}  // namespace

struct Regexp::Program {
    std::vector<Inst> code;
    std::vector<std::vector<Range>> classes;
    std::vector<std::string> names;  // per capturing group, index 0 unused
    uint32_t registers = 0;
    bool ignore_case = false;
    bool anchored = false;  // begins with ^: only a match at 0 is possible
};

namespace {

// ---- Parser ---------------------------------------------------------------

class Parser {
  public:
    Parser(std::u32string pattern, bool ignore_case, Regexp::Program& program)
        : m_p(std::move(pattern)), m_ignore_case(ignore_case), m_program(program) {}

    Result<NodePtr> parse() {
        auto node = disjunction(0);
        if (!node)
            return node;
        if (m_i < m_p.size())
            return fail(m_p[m_i] == ')' ? "unmatched ')'" : "unexpected character");
        m_program.names.assign(m_group_names.begin(), m_group_names.end());
        m_program.names.insert(m_program.names.begin(), std::string());
        if (auto checked = resolve(**node); !checked)
            return std::unexpected(checked.error());
        return node;
    }

  private:
    bool at_end() const { return m_i >= m_p.size(); }
    char32_t peek(size_t ahead = 0) const {
        return m_i + ahead < m_p.size() ? m_p[m_i + ahead] : char32_t(-1);
    }
    bool eat(char32_t c) {
        if (peek() != c)
            return false;
        ++m_i;
        return true;
    }

    static Error error(std::string message) {
        return Error{"invalid regular expression: " + message};
    }
    static std::unexpected<Error> fail(std::string message) {
        return std::unexpected(error(std::move(message)));
    }

    Result<NodePtr> disjunction(size_t depth) {
        if (depth > kMaxNesting)
            return fail("nested too deeply");
        std::vector<NodePtr> alternatives;
        for (;;) {
            auto alternative = this->alternative(depth);
            if (!alternative)
                return alternative;
            alternatives.push_back(std::move(*alternative));
            if (!eat('|'))
                break;
        }
        if (alternatives.size() == 1)
            return std::move(alternatives.front());
        auto node = make(Node::Kind::Alt);
        node->kids = std::move(alternatives);
        return node;
    }

    Result<NodePtr> alternative(size_t depth) {
        auto seq = make(Node::Kind::Seq);
        while (!at_end() && peek() != '|' && peek() != ')') {
            auto term = this->term(depth);
            if (!term)
                return term;
            seq->kids.push_back(std::move(*term));
        }
        return seq;
    }

    Result<NodePtr> term(size_t depth) {
        const uint32_t groups_before = static_cast<uint32_t>(m_group_names.size());
        const char32_t c = peek();
        NodePtr atom;
        bool quantifiable = true;
        switch (c) {
            case '^':
            case '$': {
                ++m_i;
                atom = make(Node::Kind::Assert);
                atom->index = static_cast<uint32_t>(c == '^' ? AssertKind::Begin : AssertKind::End);
                quantifiable = false;
                break;
            }
            case '.':
                ++m_i;
                atom = make(Node::Kind::Any);
                break;
            case '(': {
                auto group = this->group(depth, quantifiable);
                if (!group)
                    return group;
                atom = std::move(*group);
                break;
            }
            case '[': {
                ++m_i;
                auto set = class_body(depth);
                if (!set)
                    return std::unexpected(set.error());
                atom = class_node(std::move(*set));
                break;
            }
            case '\\': {
                ++m_i;
                auto escape = atom_escape(quantifiable);
                if (!escape)
                    return escape;
                atom = std::move(*escape);
                break;
            }
            case '*':
            case '+':
            case '?':
                return fail("nothing to repeat");
            case '{':
                return fail("lone '{'");
            case '}':
                return fail("lone '}'");
            case ']':
                return fail("lone ']'");
            default:
                ++m_i;
                atom = make(Node::Kind::Char);
                atom->c = c;
                break;
        }
        uint32_t min = 0, max = 0;
        switch (peek()) {
            case '*':
                min = 0, max = kInfinity;
                ++m_i;
                break;
            case '+':
                min = 1, max = kInfinity;
                ++m_i;
                break;
            case '?':
                min = 0, max = 1;
                ++m_i;
                break;
            case '{': {
                ++m_i;
                auto lo = number();
                if (!lo)
                    return fail("incomplete quantifier");
                min = max = *lo;
                if (eat(',')) {
                    if (peek() == '}') {
                        max = kInfinity;
                    } else {
                        auto hi = number();
                        if (!hi)
                            return fail("incomplete quantifier");
                        max = *hi;
                    }
                }
                if (!eat('}'))
                    return fail("incomplete quantifier");
                if (max < min)
                    return fail("numbers out of order in quantifier");
                break;
            }
            default:
                return atom;
        }
        if (!quantifiable)
            return fail("nothing to repeat");
        auto repeat = make(Node::Kind::Repeat);
        repeat->min = min;
        repeat->max = max;
        repeat->greedy = !eat('?');
        repeat->first_group = groups_before;
        repeat->last_group = static_cast<uint32_t>(m_group_names.size());
        repeat->kids.push_back(std::move(atom));
        return repeat;
    }

    std::optional<uint32_t> number() {
        if (at_end() || peek() < '0' || peek() > '9')
            return std::nullopt;
        uint64_t value = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            value = std::min<uint64_t>(value * 10 + (peek() - '0'), kInfinity - 1);
            ++m_i;
        }
        return static_cast<uint32_t>(value);
    }

    Result<NodePtr> group(size_t depth, bool& quantifiable) {
        ++m_i;  // (
        NodePtr node;
        if (eat('?')) {
            if (eat(':')) {
                node = make(Node::Kind::Group);
            } else if (peek() == '=' || peek() == '!') {
                node = make(Node::Kind::Look);
                node->negate = peek() == '!';
                ++m_i;
                quantifiable = false;
            } else if (peek() == '<' && (peek(1) == '=' || peek(1) == '!')) {
                node = make(Node::Kind::Look);
                node->behind = true;
                node->negate = peek(1) == '!';
                m_i += 2;
                quantifiable = false;
            } else if (eat('<')) {
                auto name = group_name();
                if (!name)
                    return std::unexpected(name.error());
                if (std::find(m_group_names.begin(), m_group_names.end(), *name) !=
                    m_group_names.end()) {
                    return fail("duplicate group name");
                }
                node = make(Node::Kind::Group);
                m_group_names.push_back(*name);
                node->capture = static_cast<int>(m_group_names.size());
            } else {
                return fail("invalid group");
            }
        } else {
            node = make(Node::Kind::Group);
            m_group_names.emplace_back();
            node->capture = static_cast<int>(m_group_names.size());
        }
        auto body = disjunction(depth + 1);
        if (!body)
            return body;
        if (!eat(')'))
            return fail("missing ')'");
        node->kids.push_back(std::move(*body));
        return node;
    }

    static bool is_id_start(char32_t c) {
        return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    }
    static bool is_id_part(char32_t c) {
        return c == '$' || c == 0x200C || c == 0x200D ||
               u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
    }

    Result<std::string> group_name() {
        std::string name;
        bool first = true;
        while (!at_end() && peek() != '>') {
            const char32_t c = peek();
            if (first ? !is_id_start(c) : !is_id_part(c))
                return std::unexpected(error("invalid group name"));
            append_utf8(name, c);
            first = false;
            ++m_i;
        }
        if (name.empty() || !eat('>'))
            return std::unexpected(error("invalid group name"));
        return name;
    }

    static void append_utf8(std::string& out, char32_t c) {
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

    NodePtr class_node(USetPtr set) {
        if (m_ignore_case) {
            uset_closeOver(set.get(), USET_CASE_INSENSITIVE);
            uset_removeAllStrings(set.get());
        }
        auto node = make(Node::Kind::Class);
        node->index = static_cast<uint32_t>(m_program.classes.size());
        m_program.classes.push_back(to_ranges(set.get()));
        return node;
    }

    // After "\" outside a class.
    Result<NodePtr> atom_escape(bool& quantifiable) {
        if (at_end())
            return fail("\\ at end of pattern");
        const char32_t c = peek();
        if (c == 'b' || c == 'B') {
            ++m_i;
            auto node = make(Node::Kind::Assert);
            node->index = static_cast<uint32_t>(c == 'b' ? AssertKind::WordBoundary
                                                         : AssertKind::NotWordBoundary);
            quantifiable = false;
            return node;
        }
        if (c >= '1' && c <= '9') {
            auto n = number();
            auto node = make(Node::Kind::Backref);
            node->index = *n;
            return node;
        }
        if (c == 'k') {
            ++m_i;
            if (!eat('<'))
                return fail("invalid named reference");
            auto name = group_name();
            if (!name)
                return std::unexpected(name.error());
            auto node = make(Node::Kind::NamedBackref);
            node->name = *name;
            return node;
        }
        if (auto set = class_escape()) {
            if (!*set)
                return std::unexpected(set->error());
            return class_node(std::move(**set));
        }
        auto ch = character_escape(false);
        if (!ch)
            return std::unexpected(ch.error());
        auto node = make(Node::Kind::Char);
        node->c = *ch;
        return node;
    }

    // \d \D \s \S \w \W \p{...} \P{...} after the "\"; nothing for any other
    // escape.
    std::optional<Result<USetPtr>> class_escape() {
        const char32_t c = peek();
        USetPtr set;
        switch (c) {
            case 'd':
            case 'D':
                set = digit_set();
                break;
            case 's':
            case 'S':
                set = space_set();
                break;
            case 'w':
            case 'W':
                set = word_set();
                break;
            case 'p':
            case 'P': {
                ++m_i;
                auto property = this->property();
                if (!property)
                    return std::unexpected(property.error());
                if (c == 'P')
                    uset_complement(property->get());
                return std::move(*property);
            }
            default:
                return std::nullopt;
        }
        ++m_i;
        if (c == 'D' || c == 'S' || c == 'W')
            uset_complement(set.get());
        return set;
    }

    Result<USetPtr> property() {
        if (!eat('{'))
            return std::unexpected(error("invalid property name"));
        std::string name, value;
        bool has_value = false;
        while (!at_end() && peek() != '}') {
            const char32_t c = peek();
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '_';
            if (c == '=' && !has_value) {
                has_value = true;
            } else if (!ok) {
                return std::unexpected(error("invalid property name"));
            } else {
                (has_value ? value : name).push_back(static_cast<char>(c));
            }
            ++m_i;
        }
        if (!eat('}') || name.empty() || (has_value && value.empty()))
            return std::unexpected(error("invalid property name"));
        std::string prop = name;
        if (has_value) {
            static const std::map<std::string, std::string> allowed = {
                {"General_Category", "gc"},   {"gc", "gc"},  {"Script", "sc"}, {"sc", "sc"},
                {"Script_Extensions", "scx"}, {"scx", "scx"}};
            auto it = allowed.find(name);
            if (it == allowed.end())
                return std::unexpected(error("invalid property name"));
            prop = it->second;
        } else {
            const UProperty p = u_getPropertyEnum(name.c_str());
            const bool binary = p >= UCHAR_BINARY_START && p < UCHAR_BINARY_LIMIT;
            const bool category = u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK,
                                                         name.c_str()) != UCHAR_INVALID_CODE;
            if (!binary && !category && name != "Any" && name != "ASCII" && name != "Assigned")
                return std::unexpected(error("invalid property name"));
            if (category && !binary) {
                prop = "gc";
                value = name;
            }
        }
        auto set = empty_set();
        UErrorCode status = U_ZERO_ERROR;
        uset_applyPropertyAlias(set.get(), reinterpret_cast<const UChar*>(u16(prop).c_str()), -1,
                                reinterpret_cast<const UChar*>(u16(value).c_str()), -1, &status);
        if (U_FAILURE(status))
            return std::unexpected(error("invalid property name"));
        uset_removeAllStrings(set.get());
        return set;
    }

    static std::u16string u16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

    // A character escape after "\" (in a class when `in_class`).
    Result<char32_t> character_escape(bool in_class) {
        const char32_t c = peek();
        ++m_i;
        switch (c) {
            case 'f':
                return U'\f';
            case 'n':
                return U'\n';
            case 'r':
                return U'\r';
            case 't':
                return U'\t';
            case 'v':
                return U'\v';
            case 'c': {
                const char32_t letter = peek();
                if ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')) {
                    ++m_i;
                    return letter % 32;
                }
                return std::unexpected(error("invalid escape"));
            }
            case '0':
                if (peek() >= '0' && peek() <= '9')
                    return std::unexpected(error("invalid decimal escape"));
                return U'\0';
            case 'x': {
                auto value = hex(2);
                if (!value)
                    return std::unexpected(error("invalid escape"));
                return *value;
            }
            case 'u':
                return unicode_escape();
            default:
                break;
        }
        static constexpr std::u32string_view syntax = U"^$\\.*+?()[]{}|/";
        if (syntax.find(c) != std::u32string_view::npos)
            return c;
        if (in_class) {
            static constexpr std::u32string_view punctuators = U"&-!#%,:;<=>@`~";
            if (punctuators.find(c) != std::u32string_view::npos)
                return c;
            if (c == 'b')
                return U'\b';
        }
        return std::unexpected(error("invalid escape"));
    }

    std::optional<char32_t> hex(int digits) {
        char32_t value = 0;
        for (int k = 0; k < digits; ++k) {
            const int d = hex_digit(peek());
            if (d < 0)
                return std::nullopt;
            value = value * 16 + static_cast<char32_t>(d);
            ++m_i;
        }
        return value;
    }

    static int hex_digit(char32_t c) {
        if (c >= '0' && c <= '9')
            return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<int>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<int>(c - 'A' + 10);
        return -1;
    }

    Result<char32_t> unicode_escape() {
        if (eat('{')) {
            char32_t value = 0;
            int digits = 0;
            while (hex_digit(peek()) >= 0) {
                value = value * 16 + static_cast<char32_t>(hex_digit(peek()));
                ++m_i;
                if (value > 0x10FFFF)
                    return std::unexpected(error("invalid Unicode escape"));
                ++digits;
            }
            if (!digits || !eat('}'))
                return std::unexpected(error("invalid Unicode escape"));
            return value;
        }
        auto value = hex(4);
        if (!value)
            return std::unexpected(error("invalid Unicode escape"));
        // A surrogate pair written as two escapes is one code point.
        if (*value >= 0xD800 && *value <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            const size_t saved = m_i;
            m_i += 2;
            auto low = hex(4);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                return 0x10000 + ((*value - 0xD800) << 10) + (*low - 0xDC00);
            m_i = saved;
        }
        return *value;
    }

    // ---- Classes (v mode) ----

    // After "[": the class up to and including its "]".
    Result<USetPtr> class_body(size_t depth) {
        if (depth > kMaxNesting)
            return std::unexpected(error("nested too deeply"));
        const bool negate = eat('^');
        auto set = empty_set();
        if (!eat(']')) {
            auto contents = class_contents(depth);
            if (!contents)
                return contents;
            set = std::move(*contents);
            if (!eat(']'))
                return std::unexpected(error("unterminated character class"));
        }
        if (negate) {
            if (m_ignore_case) {
                uset_closeOver(set.get(), USET_CASE_INSENSITIVE);
                uset_removeAllStrings(set.get());
            }
            uset_complement(set.get());
        }
        return set;
    }

    bool at_operator(char32_t c) const { return peek() == c && peek(1) == c; }

    Result<USetPtr> class_contents(size_t depth) {
        bool single = false;
        auto first = class_operand(depth, &single);
        if (!first)
            return first;
        if (at_operator('&') || at_operator('-')) {
            const char32_t op = peek();
            while (at_operator(op)) {
                m_i += 2;
                if (op == '&' && peek() == '&')
                    return std::unexpected(error("invalid set operation"));
                auto operand = class_operand(depth, nullptr);
                if (!operand)
                    return operand;
                if (op == '&')
                    uset_retainAll(first->get(), operand->get());
                else
                    uset_removeAll(first->get(), operand->get());
            }
            if (peek() != ']')
                return std::unexpected(error("invalid set operation"));
            return first;
        }
        auto set = std::move(*first);
        // The character just added when it may start a range.
        bool has_previous = single;
        char32_t previous = m_last_char;
        for (;;) {
            if (peek() == ']' || at_end())
                return set;
            if (at_operator('&') || at_operator('-'))
                return std::unexpected(error("invalid set operation"));
            if (peek() == '-' && has_previous) {
                // A range: the character before "-" to the one after it.
                ++m_i;
                bool upper_single = false;
                auto upper = class_operand(depth, &upper_single);
                if (!upper)
                    return upper;
                if (!upper_single)
                    return std::unexpected(error("invalid character class range"));
                if (previous > m_last_char)
                    return std::unexpected(error("range out of order in character class"));
                uset_addRange(set.get(), static_cast<UChar32>(previous),
                              static_cast<UChar32>(m_last_char));
                has_previous = false;
                continue;
            }
            auto operand = class_operand(depth, &single);
            if (!operand)
                return operand;
            uset_addAll(set.get(), operand->get());
            has_previous = single;
            previous = m_last_char;
        }
    }

    // One operand: a nested class, a class escape, or one character (then
    // *single is set and m_last_char holds it).
    Result<USetPtr> class_operand(size_t depth, bool* single) {
        if (single)
            *single = false;
        if (at_end())
            return std::unexpected(error("unterminated character class"));
        const char32_t c = peek();
        if (c == '[') {
            ++m_i;
            return class_body(depth + 1);
        }
        char32_t ch = 0;
        if (c == '\\') {
            ++m_i;
            if (at_end())
                return std::unexpected(error("\\ at end of pattern"));
            if (peek() == 'q')
                return std::unexpected(error("string literals in classes are not supported"));
            if (auto set = class_escape())
                return std::move(*set);
            auto escaped = character_escape(true);
            if (!escaped)
                return std::unexpected(escaped.error());
            ch = *escaped;
        } else {
            static constexpr std::u32string_view syntax = U"()[]{}/-\\|";
            static constexpr std::u32string_view doubled = U"&!#$%*+,.:;<=>?@^`~";
            if (syntax.find(c) != std::u32string_view::npos)
                return std::unexpected(error("character class needs an escape here"));
            if (doubled.find(c) != std::u32string_view::npos && peek(1) == c)
                return std::unexpected(error("invalid set operation"));
            ch = c;
            ++m_i;
        }
        if (single)
            *single = true;
        m_last_char = ch;
        return range_set({{ch, ch}});
    }

    // Numbered and named references must name groups of the pattern.
    Result<void> resolve(Node& node) {
        if (node.kind == Node::Kind::Backref && node.index > m_group_names.size())
            return std::unexpected(error("invalid reference"));
        if (node.kind == Node::Kind::NamedBackref) {
            auto it = std::find(m_group_names.begin(), m_group_names.end(), node.name);
            if (it == m_group_names.end())
                return std::unexpected(error("invalid named reference"));
            node.kind = Node::Kind::Backref;
            node.index = static_cast<uint32_t>(it - m_group_names.begin()) + 1;
        }
        for (auto& kid : node.kids) {
            if (auto r = resolve(*kid); !r)
                return r;
        }
        return {};
    }

    std::u32string m_p;
    size_t m_i = 0;
    bool m_ignore_case;
    Regexp::Program& m_program;
    std::vector<std::string> m_group_names;
    char32_t m_last_char = 0;
};

// ---- Compiler ---------------------------------------------------------------

class Compiler {
  public:
    explicit Compiler(Regexp::Program& program) : m_program(program) {}

    Result<void> emit(const Node& node, bool backward) {
        if (m_program.code.size() > kMaxProgram)
            return std::unexpected(Error{"invalid regular expression: pattern too large"});
        auto& code = m_program.code;
        switch (node.kind) {
            case Node::Kind::Empty:
                return {};
            case Node::Kind::Char:
                code.push_back({Op::Char, backward,
                                m_program.ignore_case ? static_cast<uint32_t>(fold(node.c))
                                                      : static_cast<uint32_t>(node.c)});
                return {};
            case Node::Kind::Any:
                code.push_back({Op::Any, backward});
                return {};
            case Node::Kind::Class:
                code.push_back({Op::Class, backward, node.index});
                return {};
            case Node::Kind::Assert:
                code.push_back({Op::Assert, backward, node.index});
                return {};
            case Node::Kind::Backref:
                code.push_back({Op::Backref, backward, node.index});
                return {};
            case Node::Kind::NamedBackref:
                return std::unexpected(
                    Error{"invalid regular expression: invalid named reference"});
            case Node::Kind::Seq: {
                const size_t n = node.kids.size();
                for (size_t k = 0; k < n; ++k) {
                    if (auto r = emit(*node.kids[backward ? n - 1 - k : k], backward); !r)
                        return r;
                }
                return {};
            }
            case Node::Kind::Alt: {
                std::vector<size_t> jumps;
                for (size_t k = 0; k < node.kids.size(); ++k) {
                    const bool last = k + 1 == node.kids.size();
                    size_t split = 0;
                    if (!last) {
                        split = code.size();
                        code.push_back({Op::Split});
                        code[split].a = static_cast<uint32_t>(code.size());
                    }
                    if (auto r = emit(*node.kids[k], backward); !r)
                        return r;
                    if (!last) {
                        jumps.push_back(code.size());
                        code.push_back({Op::Jmp});
                        code[split].b = static_cast<uint32_t>(code.size());
                    }
                }
                for (const size_t j : jumps)
                    code[j].a = static_cast<uint32_t>(code.size());
                return {};
            }
            case Node::Kind::Group: {
                if (node.capture < 0)
                    return emit(*node.kids.front(), backward);
                const auto start = static_cast<uint32_t>(2 * node.capture);
                code.push_back({Op::Save, false, backward ? start + 1 : start});
                if (auto r = emit(*node.kids.front(), backward); !r)
                    return r;
                code.push_back({Op::Save, false, backward ? start : start + 1});
                return {};
            }
            case Node::Kind::Look: {
                const size_t look = code.size();
                code.push_back(
                    {Op::Look, false, 0, (node.behind ? 1u : 0u) | (node.negate ? 2u : 0u)});
                if (auto r = emit(*node.kids.front(), node.behind); !r)
                    return r;
                code.push_back({Op::Match});
                code[look].a = static_cast<uint32_t>(code.size());
                return {};
            }
            case Node::Kind::Repeat:
                return emit_repeat(node, backward);
        }
        return {};
    }

  private:
    void clear(const Node& node) {
        if (node.first_group < node.last_group) {
            m_program.code.push_back(
                {Op::Clear, false, 2 * (node.first_group + 1), 2 * (node.last_group + 1)});
        }
    }

    Result<void> emit_repeat(const Node& node, bool backward) {
        auto& code = m_program.code;
        const Node& body = *node.kids.front();
        for (uint32_t k = 0; k < node.min; ++k) {
            clear(node);
            if (auto r = emit(body, backward); !r)
                return r;
            if (code.size() > kMaxProgram)
                return std::unexpected(Error{"invalid regular expression: pattern too large"});
        }
        if (node.max == node.min)
            return {};
        // Each further iteration is optional and must consume something.
        const uint32_t reg = m_program.registers++;
        const auto iteration = [&]() -> Result<size_t> {
            const size_t split = code.size();
            code.push_back({Op::Split});
            const auto body_start = static_cast<uint32_t>(code.size());
            code.push_back({Op::Mark, false, reg});
            clear(node);
            if (auto r = emit(body, backward); !r)
                return std::unexpected(r.error());
            code.push_back({Op::Progress, false, reg});
            if (node.greedy)
                code[split].a = body_start;
            else
                code[split].b = body_start;
            return split;
        };
        auto exit_of = [&](size_t split, uint32_t target) {
            if (node.greedy)
                code[split].b = target;
            else
                code[split].a = target;
        };
        if (node.max == kInfinity) {
            auto split = iteration();
            if (!split)
                return std::unexpected(split.error());
            code.push_back({Op::Jmp, false, static_cast<uint32_t>(*split)});
            exit_of(*split, static_cast<uint32_t>(code.size()));
            return {};
        }
        std::vector<size_t> splits;
        for (uint32_t k = node.min; k < node.max; ++k) {
            auto split = iteration();
            if (!split)
                return std::unexpected(split.error());
            splits.push_back(*split);
            if (code.size() > kMaxProgram)
                return std::unexpected(Error{"invalid regular expression: pattern too large"});
        }
        for (const size_t split : splits)
            exit_of(split, static_cast<uint32_t>(code.size()));
        return {};
    }

    Regexp::Program& m_program;
};

// ---- Matcher ----------------------------------------------------------------

struct Subject {
    std::u32string text;
    std::vector<size_t> offsets;  // byte offset of each code point, and of the end
};

Subject decode(std::string_view bytes) {
    Subject s;
    s.text.reserve(bytes.size());
    s.offsets.reserve(bytes.size() + 1);
    size_t i = 0;
    while (i < bytes.size()) {
        s.offsets.push_back(i);
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        char32_t c = 0, min = 0;
        if (b0 < 0x80) {
            length = 1, c = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2, c = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3, c = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4, c = b0 & 0x07, min = 0x10000;
        }
        bool valid = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            valid = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        if (valid && length > 1 && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (!valid) {
            s.text.push_back(0xFFFD);
            ++i;
            continue;
        }
        s.text.push_back(c);
        i += length;
    }
    s.offsets.push_back(bytes.size());
    return s;
}

class Matcher {
  public:
    Matcher(const Regexp::Program& program, const std::u32string& text, int64_t budget)
        : m_p(program), m_s(text), m_budget(budget) {}

    bool exhausted() const { return m_budget < 0; }

    // Runs the program from `pc` at `sp`; on success `caps` holds the captures.
    bool run(uint32_t pc, size_t sp, std::vector<int64_t>& caps, std::vector<int64_t>& regs) {
        struct Frame {
            uint32_t pc;
            int32_t slot;   // -1: a choice point; >= 0: a capture; <= -2: register -2 - slot
            int64_t value;  // choice point: the position; otherwise the old value
        };
        std::vector<Frame> stack;
        const auto& code = m_p.code;
        const size_t n = m_s.size();
        for (;;) {
            if (--m_budget < 0)
                return false;
            const Inst& in = code[pc];
            bool ok = true;
            switch (in.op) {
                case Op::Char:
                case Op::Any:
                case Op::Class: {
                    if (in.backward ? sp == 0 : sp >= n) {
                        ok = false;
                        break;
                    }
                    const char32_t c = m_s[in.backward ? sp - 1 : sp];
                    if (in.op == Op::Char)
                        ok = (m_p.ignore_case ? fold(c) : c) == in.a;
                    else if (in.op == Op::Any)
                        ok = !is_line_terminator(c);
                    else
                        ok = in_ranges(m_p.classes[in.a], c);
                    if (ok) {
                        sp = in.backward ? sp - 1 : sp + 1;
                        ++pc;
                    }
                    break;
                }
                case Op::Split:
                    stack.push_back({in.b, -1, static_cast<int64_t>(sp)});
                    pc = in.a;
                    break;
                case Op::Jmp:
                    pc = in.a;
                    break;
                case Op::Save:
                    stack.push_back({0, static_cast<int32_t>(in.a), caps[in.a]});
                    caps[in.a] = static_cast<int64_t>(sp);
                    ++pc;
                    break;
                case Op::Clear:
                    for (uint32_t slot = in.a; slot < in.b; ++slot) {
                        if (caps[slot] != -1) {
                            stack.push_back({0, static_cast<int32_t>(slot), caps[slot]});
                            caps[slot] = -1;
                        }
                    }
                    ++pc;
                    break;
                case Op::Mark:
                    stack.push_back({0, -2 - static_cast<int32_t>(in.a), regs[in.a]});
                    regs[in.a] = static_cast<int64_t>(sp);
                    ++pc;
                    break;
                case Op::Progress:
                    ok = regs[in.a] != static_cast<int64_t>(sp);
                    ++pc;
                    break;
                case Op::Assert:
                    ok = assertion(static_cast<AssertKind>(in.a), sp);
                    ++pc;
                    break;
                case Op::Backref: {
                    const int64_t start = caps[2 * in.a], end = caps[2 * in.a + 1];
                    if (start >= 0 && end >= start) {
                        const auto length = static_cast<size_t>(end - start);
                        if (in.backward ? sp < length : sp + length > n) {
                            ok = false;
                            break;
                        }
                        const size_t from = in.backward ? sp - length : sp;
                        for (size_t k = 0; ok && k < length; ++k) {
                            char32_t a = m_s[static_cast<size_t>(start) + k], b = m_s[from + k];
                            if (m_p.ignore_case)
                                a = fold(a), b = fold(b);
                            ok = a == b;
                        }
                        if (ok)
                            sp = in.backward ? sp - length : sp + length;
                    }
                    ++pc;
                    break;
                }
                case Op::Look: {
                    std::vector<int64_t> inner = caps;
                    const bool matched = run(pc + 1, sp, inner, regs);
                    if (exhausted())
                        return false;
                    const bool negate = in.b & 2;
                    ok = matched != negate;
                    if (ok && !negate) {
                        for (size_t slot = 0; slot < caps.size(); ++slot) {
                            if (inner[slot] != caps[slot]) {
                                stack.push_back({0, static_cast<int32_t>(slot), caps[slot]});
                                caps[slot] = inner[slot];
                            }
                        }
                    }
                    pc = in.a;
                    break;
                }
                case Op::Match:
                    m_end = sp;
                    return true;
            }
            if (ok)
                continue;
            // Undo back to the last choice point and take its other branch.
            for (;;) {
                if (stack.empty())
                    return false;
                const Frame frame = stack.back();
                stack.pop_back();
                if (frame.slot == -1) {
                    pc = frame.pc;
                    sp = static_cast<size_t>(frame.value);
                    break;
                }
                if (frame.slot >= 0)
                    caps[static_cast<size_t>(frame.slot)] = frame.value;
                else
                    regs[static_cast<size_t>(-2 - frame.slot)] = frame.value;
            }
        }
    }

    size_t end() const { return m_end; }

  private:
    bool assertion(AssertKind kind, size_t sp) const {
        switch (kind) {
            case AssertKind::Begin:
                return sp == 0;
            case AssertKind::End:
                return sp == m_s.size();
            case AssertKind::WordBoundary:
            case AssertKind::NotWordBoundary: {
                const bool before = sp > 0 && is_word(m_s[sp - 1]);
                const bool after = sp < m_s.size() && is_word(m_s[sp]);
                return (before != after) == (kind == AssertKind::WordBoundary);
            }
        }
        return false;
    }

    const Regexp::Program& m_p;
    const std::u32string& m_s;
    int64_t m_budget;
    size_t m_end = 0;
};

std::u32string decode_pattern(std::string_view pattern) {
    return decode(pattern).text;
}

}  // namespace

Result<Regexp> Regexp::compile(std::string_view pattern, Case mode) {
    auto program = std::make_shared<Program>();
    program->ignore_case = mode == Case::Insensitive;
    Parser parser(decode_pattern(pattern), program->ignore_case, *program);
    auto tree = parser.parse();
    if (!tree)
        return std::unexpected(tree.error());
    program->code.push_back({Op::Save, false, 0});
    Compiler compiler(*program);
    if (auto r = compiler.emit(**tree, false); !r)
        return std::unexpected(r.error());
    program->code.push_back({Op::Save, false, 1});
    program->code.push_back({Op::Match});
    program->anchored = program->code.size() > 1 && program->code[1].op == Op::Assert &&
                        program->code[1].a == static_cast<uint32_t>(AssertKind::Begin);
    return Regexp(std::move(program));
}

std::optional<Regexp::Captures> Regexp::exec(std::string_view subject) const {
    const Subject s = decode(subject);
    const size_t slots = 2 * m_program->names.size();
    // Enough for any linear pattern many times over; a search that needs more
    // is a runaway.
    Matcher matcher(*m_program, s.text, 1000000 + 200 * static_cast<int64_t>(s.text.size()));
    std::vector<int64_t> caps(slots, -1), regs(m_program->registers, -1);
    const size_t last_start = m_program->anchored ? 0 : s.text.size();
    for (size_t start = 0; start <= last_start; ++start) {
        std::fill(caps.begin(), caps.end(), -1);
        if (matcher.run(0, start, caps, regs)) {
            Captures out(m_program->names.size());
            for (size_t g = 0; g < out.size(); ++g) {
                const int64_t a = caps[2 * g], b = caps[2 * g + 1];
                if (a < 0 || b < a)
                    continue;
                const size_t from = s.offsets[static_cast<size_t>(a)];
                const size_t to = s.offsets[static_cast<size_t>(b)];
                out[g] = subject.substr(from, to - from);
            }
            return out;
        }
        if (matcher.exhausted())
            return std::nullopt;
    }
    return std::nullopt;
}

size_t Regexp::group_count() const {
    return m_program->names.size() - 1;
}

const std::vector<std::string>& Regexp::group_names() const {
    return m_program->names;
}

}  // namespace lv
