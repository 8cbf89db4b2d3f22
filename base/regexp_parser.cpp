/*
 * Parses a pattern, already decoded to code points, by recursive descent into the tree that the
 * regular expression compiler consumes. Control runs from disjunction through alternative and term
 * to groups, escapes and classes, which call back into disjunction or class_body for nested parts.
 * The methods share one cursor, m_i, and the list of group names, whose order gives the group
 * numbers. Character classes go straight into the program as ranges, and nodes refer to them by
 * index. References are checked in a last pass, once all groups are known.
 */
#include "base/regexp_program.h"
#include "base/text.h"
#include "base/utf8.h"

namespace lv::regexp_internal {
namespace {

// ---- Parser ---------------------------------------------------------------

class Parser {
  public:
    // `program` is held by reference: classes are added to it during the parse, and the names only
    // once the parse has succeeded.
    Parser(std::u32string pattern, bool ignore_case, Regexp::Program& program)
        : m_p(std::move(pattern)), m_ignore_case(ignore_case), m_program(program) {}

    // Meant to be called once per parser, since the cursor and the group list are not reset.
    Result<NodePtr> parse() {
        auto node = disjunction(0);
        if (!node)
            return node;
        // disjunction stops early only at a ')' that no open group claims, as in "a)".
        if (m_i < m_p.size())
            return fail(m_p[m_i] == ')' ? "unmatched ')'" : "unexpected character");
        m_program.names.assign(m_group_names.begin(), m_group_names.end());
        // The entry put in front is for the whole match, so that names[g] belongs to group g.
        m_program.names.insert(m_program.names.begin(), std::string());
        // Runs last because a reference may come before its group, as in \k<x>(?<x>a).
        LV_TRY(resolve(**node));
        return node;
    }

  private:
    bool at_end() const { return m_i >= m_p.size(); }
    // Past the end this returns a value above any code point, so comparisons with real characters
    // fail and callers can look ahead without a bounds check.
    char32_t peek(size_t ahead = 0) const {
        return m_i + ahead < m_p.size() ? m_p[m_i + ahead] : char32_t(-1);
    }
    bool eat(char32_t c) {
        if (peek() != c)
            return false;
        ++m_i;
        return true;
    }

    static Error error(const std::string& message) {
        return Error{"invalid regular expression: " + message};
    }
    static std::unexpected<Error> fail(const std::string& message) {
        return std::unexpected(error(message));
    }

    // Parses alternatives up to a ')' or the end and leaves that character for the caller. `depth`
    // grows by one per group; the limit bounds the recursion here and in the later walks over the
    // tree.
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
        // A lone alternative is returned as it is, without an Alt node around it.
        if (alternatives.size() == 1)
            return std::move(alternatives.front());
        auto node = make(Node::Kind::Alt);
        node->kids = std::move(alternatives);
        return node;
    }

    // An empty alternative, as in "a|", gives a Seq without children, which matches the empty
    // string.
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
        // Counted before the atom is parsed and again after it, this gives the range of groups the
        // atom contains. In (a)(b)* the second term gets 1 and 2, so the loop resets group 2 on
        // each iteration and leaves group 1 alone.
        const uint32_t groups_before = static_cast<uint32_t>(m_group_names.size());
        const char32_t c = peek();
        NodePtr atom;
        // Cleared for atoms that cannot be repeated: ^, $, \b, \B and the looks. The quantifier is
        // still parsed first, then refused below.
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
                LV_TRY_ASSIGN(auto set, class_body(depth));
                atom = class_node(std::move(set));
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
            // Stray braces and brackets are errors, not literals; they have to be written with a
            // backslash.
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
                // {2} sets both bounds, {2,} lifts the upper one to kInfinity and {2,5} reads it.
                // {,5} is refused because the first number is missing.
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
        // A '?' right after the quantifier makes it lazy. A further quantifier is not read here,
        // so a** fails in the next term with "nothing to repeat".
        repeat->greedy = !eat('?');
        repeat->first_group = groups_before;
        repeat->last_group = static_cast<uint32_t>(m_group_names.size());
        repeat->kids.push_back(std::move(atom));
        return repeat;
    }

    // Reads a run of decimal digits, or returns nothing and leaves the cursor in place when there
    // is none.
    std::optional<uint32_t> number() {
        if (at_end() || peek() < '0' || peek() > '9')
            return std::nullopt;
        uint64_t value = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            // Clamped one below kInfinity, so that a huge finite count never turns into an
            // unbounded one. Clamping at each digit also keeps the 64-bit product from
            // overflowing, however long the number is.
            value = std::min<uint64_t>(value * 10 + (peek() - '0'), kInfinity - 1);
            ++m_i;
        }
        return static_cast<uint32_t>(value);
    }

    // Parses a group from its "(" through its ")". Looks clear `quantifiable` for the calling
    // term; other groups leave it alone.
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
                // Has to be tested before the named group below, which would take the "<" and then
                // read "=" or "!" as the start of a name.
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
                // Registered before the body is parsed, so groups are numbered by their opening
                // parenthesis: in ((a)b) the outer group is 1 and the inner one 2. The number is
                // the list's size after the push, which leaves 0 for the whole match.
                m_group_names.push_back(*name);
                node->capture = static_cast<int>(m_group_names.size());
            } else {
                return fail("invalid group");
            }
        } else {
            node = make(Node::Kind::Group);
            // Unnamed groups take an entry too, or the numbers of later groups would shift.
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

    // Reads a name and its closing '>', with the '<' already consumed. Both (?<name> and \k<name>
    // use it, so a reference follows the same rules as a definition.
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

    // Stores the set in the program and returns a node with its index.
    NodePtr class_node(USetPtr set) {
        if (m_ignore_case) {
            // Closing over case adds the other cases of each member, which lets the matcher test
            // characters unfolded. It can also add strings of several characters; these are
            // removed because a class matches one code point.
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
        // Handled before the other escapes because \b is a word boundary only outside a class; in
        // a class it means backspace.
        if (c == 'b' || c == 'B') {
            ++m_i;
            auto node = make(Node::Kind::Assert);
            node->index = static_cast<uint32_t>(c == 'b' ? AssertKind::WordBoundary
                                                         : AssertKind::NotWordBoundary);
            quantifiable = false;
            return node;
        }
        if (c >= '1' && c <= '9') {
            // The first digit has not been consumed, so number() reads them all and \12 means
            // group 12. Whether that group exists is checked by resolve().
            auto n = number();
            auto node = make(Node::Kind::Backref);
            node->index = *n;
            return node;
        }
        if (c == 'k') {
            ++m_i;
            if (!eat('<'))
                return fail("invalid named reference");
            LV_TRY_ASSIGN(auto name, group_name());
            auto node = make(Node::Kind::NamedBackref);
            node->name = name;
            return node;
        }
        // Two layers: an empty optional means this is no class escape and nothing was consumed, so
        // the character escape below starts at the same place. An error inside the optional ends
        // the parse.
        if (auto set = class_escape()) {
            if (!*set)
                return std::unexpected(set->error());
            return class_node(std::move(**set));
        }
        LV_TRY_ASSIGN(auto ch, character_escape(false));
        auto node = make(Node::Kind::Char);
        node->c = ch;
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
                LV_TRY_ASSIGN(auto property, this->property());
                if (c == 'P')
                    uset_complement(property.get());
                return property;
            }
            default:
                return std::nullopt;
        }
        ++m_i;
        // The uppercase letter stands for every code point outside the lowercase letter's set.
        if (c == 'D' || c == 'S' || c == 'W')
            uset_complement(set.get());
        return set;
    }

    Result<USetPtr> property() {
        auto set = property_escape_set(m_p, m_i);
        if (!set)
            return std::unexpected(error("invalid property name"));
        return std::move(*set);
    }

    // A character escape after "\" (in a class when `in_class`).
    Result<char32_t> character_escape(bool in_class) {
        // Consumes a character without looking for the end of the pattern, so callers must check
        // that one follows the backslash.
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
                    // The low five bits give the control code for either case: 'J' is 74 and 'j'
                    // is 106, and both leave 10, a line feed.
                    return letter % 32;
                }
                return std::unexpected(error("invalid escape"));
            }
            case '0':
                // \0 stands alone: followed by a digit, as in \01, it is refused rather than read
                // as octal.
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
        // These may be escaped anywhere. Other characters are errors, so \a or, outside a class,
        // \- does not quietly mean the character itself.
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

    // Reads exactly `digits` hex digits. On failure the cursor stays behind those already read, so
    // a caller that carries on must restore it.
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
        // The range check keeps the cast to char from mapping a larger code point, or the end
        // marker of peek(), onto a digit.
        return c < 0x80 ? hex_digit_value(static_cast<char>(c)) : -1;
    }

    Result<char32_t> unicode_escape() {
        if (eat('{')) {
            char32_t value = 0;
            int digits = 0;
            while (hex_digit(peek()) >= 0) {
                value = value * 16 + static_cast<char32_t>(hex_digit(peek()));
                ++m_i;
                // Tested after each digit, so the value cannot overflow, while any number of
                // leading zeros is accepted.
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
        // Nested classes recurse through class_operand with depth + 1, under the same limit as
        // groups.
        if (depth > kMaxNesting)
            return std::unexpected(error("nested too deeply"));
        const bool negate = eat('^');
        auto set = empty_set();
        // [] leaves the set empty and matches nothing, so its complement [^] matches any code
        // point.
        if (!eat(']')) {
            auto contents = class_contents(depth);
            if (!contents)
                return contents;
            set = std::move(*contents);
            if (!eat(']'))
                return std::unexpected(error("unterminated character class"));
        }
        if (negate) {
            // The case variants have to be in before the complement is taken. For [^a] ignoring
            // case, {a} grows to {a, A} and both are excluded; complementing {a} alone would leave
            // A in, and class_node would then bring a back.
            if (m_ignore_case) {
                uset_closeOver(set.get(), USET_CASE_INSENSITIVE);
                uset_removeAllStrings(set.get());
            }
            uset_complement(set.get());
        }
        return set;
    }

    // Set operators are doubled characters: && and --. A single '-' marks a range.
    bool at_operator(char32_t c) const { return peek() == c && peek(1) == c; }

    // What follows the first operand decides the form: either a chain of one set operator or a
    // plain union of operands and ranges. The closing ']' is left for class_body.
    Result<USetPtr> class_contents(size_t depth) {
        bool single = false;
        auto first = class_operand(depth, &single);
        if (!first)
            return first;
        if (at_operator('&') || at_operator('-')) {
            const char32_t op = peek();
            // The chain is applied from left to right, with `first` as the running result. The
            // operator is fixed at the start, so mixing && with -- ends the loop and fails below.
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
            // Operands here are single characters, escapes or nested classes. A range needs its
            // own brackets, as in [[a-z]&&[aeiou]].
            if (peek() != ']')
                return std::unexpected(error("invalid set operation"));
            return first;
        }
        auto set = std::move(*first);
        // The character just added when it may start a range.
        bool has_previous = single;
        // Copied because parsing the upper end of a range overwrites m_last_char. It means
        // something only while has_previous is set.
        char32_t previous = m_last_char;
        for (;;) {
            // The end of the pattern returns normally too; class_body then misses its ']' and
            // reports the class as unterminated.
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
                // The upper end must be one character, so [a-\d] and [a-[b]] are refused.
                if (!upper_single)
                    return std::unexpected(error("invalid character class range"));
                if (previous > m_last_char)
                    return std::unexpected(error("range out of order in character class"));
                uset_addRange(set.get(), static_cast<UChar32>(previous),
                              static_cast<UChar32>(m_last_char));
                // The end of one range cannot start another. In [a-c-e] the second '-' goes to
                // class_operand, which wants it escaped.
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
        // `single` may be null, as set operations have no use for it. It is cleared first, so
        // nested classes and class escapes report false.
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
            // As outside a class, an empty result has consumed nothing, and the character escape
            // reads the same character.
            if (auto set = class_escape())
                return std::move(*set);
            LV_TRY_ASSIGN(auto escaped, character_escape(true));
            ch = escaped;
        } else {
            // The first group always needs a backslash in a class. The second is refused only when
            // doubled: [&] is the character, while [&&a] and [!!] are errors.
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
        // Numbers start at 1 and the list holds one entry per group, so its size is the highest
        // valid number.
        if (node.kind == Node::Kind::Backref && node.index > m_group_names.size())
            return std::unexpected(error("invalid reference"));
        if (node.kind == Node::Kind::NamedBackref) {
            auto it = std::find(m_group_names.begin(), m_group_names.end(), node.name);
            if (it == m_group_names.end())
                return std::unexpected(error("invalid named reference"));
            // The rewrite to a numbered reference leaves the compiler a single kind to deal with.
            // The first group in the list has number 1, hence the offset.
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
    // Index of the next unread code point.
    size_t m_i = 0;
    bool m_ignore_case;
    Regexp::Program& m_program;
    // One entry per capturing group seen so far, with group g at index g - 1.
    std::vector<std::string> m_group_names;
    // The latest single character read by class_operand; nested classes overwrite it too, so use
    // it only when `single` was set.
    char32_t m_last_char = 0;
};

}  // namespace

// On failure `program` may already hold some classes, so the caller should discard it.
Result<NodePtr> parse_pattern(std::u32string pattern, bool ignore_case, Regexp::Program& program) {
    return Parser(std::move(pattern), ignore_case, program).parse();
}

}  // namespace lv::regexp_internal
