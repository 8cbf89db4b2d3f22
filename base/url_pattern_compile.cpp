/*
 * Compiles the pattern text of one URL component into a regular expression, its group names and a
 * normalised pattern text. compile_component drives the path: the tokenizer splits the text,
 * PatternParser gathers the tokens into parts and passes fixed text through the caller's encoder,
 * and regular_expression and pattern_text each walk the finished part list. The names are
 * collected in the order of the capturing groups, which lets a match be paired with them later.
 * Parser and walks must get the same Options, since wildcards and prefixes are recognised by
 * comparison with them.
 */
#include <unicode/uchar.h>

#include <algorithm>

#include "base/regexp.h"
#include "base/url_pattern_syntax.h"
#include "base/utf8.h"

namespace lv::url_pattern_internal {
namespace {

// ---- Tokenizer --------------------------------------------------------------

bool is_valid_name_code_point(char32_t c, bool first) {
    // A name cannot start with a digit. Generated group names are numbers, so the two kinds never
    // collide.
    if (first) {
        return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    }
    // The two numbers are the zero-width non-joiner and joiner, which ECMAScript identifiers also
    // allow after the first character.
    return c == '$' || c == 0x200C || c == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

bool is_ascii(char32_t c) {
    return c < 0x80;
}

// Makes a single pass over the input. m_index is where the current token starts and m_next is the
// position after what has been read of it; add() moves m_index on, so each branch of the loop has
// to end in add() or in an error. For one use, as run() moves the tokens out.
class Tokenizer {
  public:
    Tokenizer(const std::u32string& input, Policy policy) : m_input(input), m_policy(policy) {}

    Result<std::vector<Token>> run() {
        const size_t length = m_input.size();
        while (m_index < length) {
            m_next = m_index + 1;
            const char32_t c = m_input[m_index];
            if (c == '*') {
                add_default(TokenType::Asterisk);
                continue;
            }
            if (c == '+' || c == '?') {
                add_default(TokenType::OtherModifier);
                continue;
            }
            if (c == '\\') {
                // A backslash at the very end has nothing to escape.
                if (m_index == length - 1) {
                    LV_TRY(error(m_next, m_index));
                    continue;
                }
                const size_t escaped = m_next;
                m_next = escaped + 1;
                // The value is the escaped character without its backslash; the token's index
                // still points at the backslash.
                add(TokenType::EscapedChar, m_next, escaped, m_next - escaped);
                continue;
            }
            if (c == '{') {
                add_default(TokenType::Open);
                continue;
            }
            if (c == '}') {
                add_default(TokenType::Close);
                continue;
            }
            if (c == ':') {
                size_t position = m_next;
                const size_t start = position;
                while (position < length &&
                       is_valid_name_code_point(m_input[position], position == start)) {
                    ++position;
                }
                // A ":" without a name after it, as in ":/" or ":1".
                if (position <= start) {
                    LV_TRY(error(start, m_index));
                    continue;
                }
                add(TokenType::Name, position, start, position - start);
                continue;
            }
            if (c == '(') {
                LV_TRY(regexp());
                continue;
            }
            add_default(TokenType::Char);
        }
        // The parser accepts the pattern only on reaching this token.
        add(TokenType::End, m_index, m_index, 0);
        return std::move(m_tokens);
    }

  private:
    void add(TokenType type, size_t next, size_t value_start, size_t value_length) {
        m_tokens.push_back({type, m_index, m_input.substr(value_start, value_length)});
        m_index = next;
    }
    void add_default(TokenType type) { add(type, m_next, m_index, m_next - m_index); }

    // Under Strict the whole run fails. Otherwise the piece becomes an InvalidChar token and
    // tokenizing goes on at `next`; for a bad "(" that is the character right after it, so the
    // text of the failed group is read again as ordinary tokens.
    Result<void> error(size_t next, size_t value_start) {
        if (m_policy == Policy::Strict)
            return type_error("invalid pattern syntax");
        add(TokenType::InvalidChar, next, value_start, next - value_start);
        return {};
    }

    // Reads a group up to its matching ")". For "(\d+)" at index 0, `start` is 1 and `position`
    // ends at 5, so the value has 5 - 1 - 1 = 3 characters: "\d+".
    Result<void> regexp() {
        const size_t length = m_input.size();
        size_t depth = 1;
        size_t position = m_next;
        const size_t start = position;
        bool failed = false;
        while (position < length) {
            char32_t c = m_input[position];
            size_t next = position + 1;
            // A leading "?" is refused because the value is later wrapped in "(" and ")", and
            // "(?:x)" would then no longer capture.
            if (!is_ascii(c) || (position == start && c == '?')) {
                failed = true;
                break;
            }
            if (c == '\\') {
                if (position == length - 1 || !is_ascii(m_input[next])) {
                    failed = true;
                    break;
                }
                // Skips the escaped character too, so that "\)" does not close the group and "\("
                // does not open one.
                position = next + 1;
                continue;
            }
            if (c == ')') {
                if (--depth == 0) {
                    position = next;
                    break;
                }
            } else if (c == '(') {
                ++depth;
                // A nested group must start with "(?", as in "(a(?:b))". A plain "(" would add a
                // capture of its own and shift the later ones away from their names.
                if (position == length - 1 || m_input[next] != '?') {
                    failed = true;
                    break;
                }
            }
            position = next;
        }
        // The order of the tests matters: with "(" as the last character `position` equals
        // `start`, and the subtraction would wrap around, but the depth of 1 has already decided.
        // The last test refuses "()".
        if (failed || depth != 0 || position - start - 1 == 0) {
            return error(start, m_index);
        }
        add(TokenType::Regexp, position, start, position - start - 1);
        return {};
    }

    // A reference, so the text must outlive the tokenizer.
    const std::u32string& m_input;
    Policy m_policy;
    size_t m_index = 0, m_next = 0;
    std::vector<Token> m_tokens;
};

// ---- Pattern parser ---------------------------------------------------------

enum class PartType : uint8_t { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier : uint8_t { None, Optional, ZeroOrMore, OneOrMore };

// One piece of a parsed pattern. Fixed text has its encoded text in `value` and an empty name. The
// other types have a name, and `value` holds the expression for Regexp and is empty for the two
// wildcards. The prefix and suffix are matched along with the group, and repeated or skipped with
// it, but lie outside its capture.
struct Part {
    PartType type;
    std::u32string value;
    Modifier modifier = Modifier::None;
    std::u32string name, prefix, suffix;
};

const std::u32string kFullWildcard = U".*";

// `text` with a backslash before each of the `special` characters.
std::u32string escaped(std::u32string_view text, std::u32string_view special) {
    std::u32string out;
    for (const char32_t c : text) {
        if (special.find(c) != std::u32string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Makes encoded text match literally inside the generated expression.
std::u32string escape_regexp(std::u32string_view text) {
    return escaped(text, U".+*?^${}()[]|/\\");
}

// The shortest run of characters other than the delimiter. With "/" it is "[^\/]+?"; with no
// delimiter it is "[^]+?", which in ECMAScript matches any character, newlines included.
std::u32string segment_wildcard(const Options& options) {
    return U"[^" + escape_regexp(options.delimiter) + U"]+?";
}

std::u32string modifier_text(Modifier m) {
    switch (m) {
        case Modifier::ZeroOrMore:
            return U"*";
        case Modifier::Optional:
            return U"?";
        case Modifier::OneOrMore:
            return U"+";
        case Modifier::None:
            break;
    }
    return U"";
}

// Turns tokens into parts. Plain text gathers in m_pending and becomes a part only when a group, a
// modified text or the end follows, so the encoder sees a whole run such as "example.com" and not
// single letters.
class PatternParser {
  public:
    PatternParser(std::vector<Token> tokens, const Options& options, const Encoder& encode)
        : m_tokens(std::move(tokens)),
          m_options(options),
          m_encode(encode),
          m_segment_wildcard(segment_wildcard(options)) {}

    Result<std::vector<Part>> run() {
        while (m_index < m_tokens.size()) {
            // A character is taken together with the group right after it, since it may be that
            // group's prefix. In "/books/:id" with prefix "/", the second slash goes to the group
            // and "/books" stays fixed text. That is why "/books/:id?" also matches "/books".
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::u32string prefix = char_token ? char_token->value : U"";
                // Another character before the group is ordinary text: in "a:id" the "a" joins the
                // pending run.
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending += prefix;
                    prefix.clear();
                }
                LV_TRY(flush_pending());
                const Token* modifier = try_consume_modifier();
                LV_TRY(add_part(prefix, name_token, regexp_or_wildcard, U"", modifier));
                continue;
            }
            // An escaped character is not tried as a prefix above, so "\/:id" keeps its slash as
            // fixed text.
            const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
            if (fixed) {
                m_pending += fixed->value;
                continue;
            }
            // Inside braces the text before and after the group is its prefix and suffix, whatever
            // the options say. Braces do not nest: in "{a{b}}" the inner "{" stands where "}" is
            // required.
            if (try_consume(TokenType::Open)) {
                const std::u32string prefix = consume_text();
                const Token* name = try_consume(TokenType::Name);
                const Token* regexp = try_consume_regexp_or_wildcard(name);
                const std::u32string suffix = consume_text();
                if (!try_consume(TokenType::Close))
                    return type_error("missing '}'");
                const Token* modifier = try_consume_modifier();
                LV_TRY(add_part(prefix, name, regexp, suffix, modifier));
                continue;
            }
            LV_TRY(flush_pending());
            // A modifier with nothing to modify, as in "a?", or a stray "}" ends up here.
            if (!try_consume(TokenType::End))
                return type_error("unexpected token");
        }
        return std::move(m_parts);
    }

  private:
    const Token* try_consume(TokenType type) {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type)
            return nullptr;
        // The pointer stays valid through the parse, because m_tokens is not changed after
        // construction.
        return &m_tokens[m_index++];
    }
    // "*" has a token type of its own, so a modifier can come as either type.
    const Token* try_consume_modifier() {
        if (const Token* t = try_consume(TokenType::OtherModifier))
            return t;
        return try_consume(TokenType::Asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name) {
        const Token* token = try_consume(TokenType::Regexp);
        // After a name, "*" is left for the modifier: ":id*" repeats the group, whereas a "*" on
        // its own is a wildcard.
        if (!name && !token)
            token = try_consume(TokenType::Asterisk);
        return token;
    }
    std::u32string consume_text() {
        std::u32string result;
        for (;;) {
            const Token* t = try_consume(TokenType::Char);
            if (!t)
                t = try_consume(TokenType::EscapedChar);
            if (!t)
                return result;
            result += t->value;
        }
    }

    Result<std::u32string> encode(const std::u32string& text) {
        LV_TRY_ASSIGN(auto encoded, m_encode(u32_to_utf8(text)));
        return utf8_to_u32(encoded);
    }

    // Has to run before another part is appended, or the text would land behind the group that
    // follows it.
    Result<void> flush_pending() {
        if (m_pending.empty())
            return {};
        LV_TRY_ASSIGN(auto encoded, encode(m_pending));
        m_pending.clear();
        m_parts.push_back({PartType::FixedText, std::move(encoded), Modifier::None, {}, {}, {}});
        return {};
    }

    Result<void> add_part(const std::u32string& prefix, const Token* name_token,
                          const Token* regexp_or_wildcard, const std::u32string& suffix,
                          const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            const char32_t m = modifier_token->value.front();
            modifier = m == '?'   ? Modifier::Optional
                       : m == '*' ? Modifier::ZeroOrMore
                                  : Modifier::OneOrMore;
        }
        // "{foo}" without a modifier is the same as "foo", so it joins the run, and "{ab}c" is
        // encoded as one text.
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
            m_pending += prefix;
            return {};
        }
        if (auto r = flush_pending(); !r)
            return r;
        // Text with a modifier, as in "{foo}?". The suffix is empty here, since with no group
        // between them the first consume_text took all the text. "{}?" adds nothing.
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty())
                return {};
            LV_TRY_ASSIGN(auto encoded, encode(prefix));
            m_parts.push_back({PartType::FixedText, std::move(encoded), modifier, {}, {}, {}});
            return {};
        }
        std::u32string regexp_value;
        if (!regexp_or_wildcard)
            regexp_value = m_segment_wildcard;
        else if (regexp_or_wildcard->type == TokenType::Asterisk)
            regexp_value = kFullWildcard;
        else
            regexp_value = regexp_or_wildcard->value;
        PartType type = PartType::Regexp;
        // Compares the expression, not how it was written: "(.*)" becomes the same part as "*",
        // and a written-out segment wildcard the same as a bare name. Both therefore do not count
        // as regular expression groups.
        if (regexp_value == m_segment_wildcard) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcard) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::u32string name;
        if (name_token) {
            name = name_token->value;
        } else {
            // Unnamed groups are numbered from 0, and named ones do not use up a number.
            const std::string number = std::to_string(m_next_numeric_name++);
            name.assign(number.begin(), number.end());
        }
        // Fixed text has an empty name and so cannot clash, as `name` is not empty.
        for (const auto& part : m_parts) {
            if (part.name == name)
                return type_error("duplicate group name");
        }
        LV_TRY_ASSIGN(auto encoded_prefix, encode(prefix));
        LV_TRY_ASSIGN(auto encoded_suffix, encode(suffix));
        m_parts.push_back({type, std::move(regexp_value), modifier, std::move(name),
                           std::move(encoded_prefix), std::move(encoded_suffix)});
        return {};
    }

    std::vector<Token> m_tokens;
    // Options and encoder are held by reference and must outlive the parser.
    const Options& m_options;
    const Encoder& m_encode;
    std::u32string m_segment_wildcard;
    std::vector<Part> m_parts;
    std::u32string m_pending;
    size_t m_index = 0;
    size_t m_next_numeric_name = 0;
};

Result<std::vector<Part>> parse_pattern(const std::u32string& input, const Options& options,
                                        const Encoder& encode) {
    LV_TRY_ASSIGN(auto tokens, tokenize(input, Policy::Strict));
    return PatternParser(std::move(tokens), options, encode).run();
}

// ---- Regular expression and pattern text of a part list ---------------------

std::u32string regular_expression(const std::vector<Part>& parts, const Options& options,
                                  std::vector<std::string>& names) {
    std::u32string result = U"^";
    for (const auto& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None)
                result += escape_regexp(part.value);
            else
                result += U"(?:" + escape_regexp(part.value) + U")" + modifier_text(part.modifier);
            continue;
        }
        names.push_back(u32_to_utf8(part.name));
        std::u32string value = part.value;
        if (part.type == PartType::SegmentWildcard)
            value = segment_wildcard(options);
        else if (part.type == PartType::FullWildcard)
            value = kFullWildcard;
        // Without repetition the modifier can follow the group itself. With repetition the capture
        // must enclose the loop, or it would hold only the last round.
        const bool single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single)
                result += U"(" + value + U")" + modifier_text(part.modifier);
            else
                result += U"((?:" + value + U")" + modifier_text(part.modifier) + U")";
            continue;
        }
        if (single) {
            result += U"(?:" + escape_regexp(part.prefix) + U"(" + value + U")" +
                      escape_regexp(part.suffix) + U")" + modifier_text(part.modifier);
            continue;
        }
        // The first value is followed by rounds of suffix, prefix and value, all inside the
        // capture. "/:path+" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", which matches "/a/b/c"
        // and captures "a/b/c" without the outer prefix.
        result += U"(?:" + escape_regexp(part.prefix) + U"((?:" + value + U")(?:" +
                  escape_regexp(part.suffix) + escape_regexp(part.prefix) + U"(?:" + value +
                  U"))*)" + escape_regexp(part.suffix) + U")";
        // The form above needs at least one round, so "*" makes the whole of it optional.
        if (part.modifier == Modifier::ZeroOrMore)
            result += U"?";
    }
    result += U"$";
    return result;
}

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// Writes the parts back as pattern text that parses to the same parts. Most of the cases below add
// braces or a backslash where two neighbours would otherwise be read as one.
std::u32string pattern_text(const std::vector<Part>& parts, const Options& options) {
    std::u32string result;
    for (size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_pattern(part.value);
                continue;
            }
            result += U"{" + escape_pattern(part.value) + U"}" + modifier_text(part.modifier);
            continue;
        }
        // Generated names are numbers and are left out of the text; a name from the pattern cannot
        // begin with a digit.
        const bool custom_name = !is_ascii_digit(part.name.front());
        // Outside braces a group can have no suffix, and no prefix but the one from the options.
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                // The name would swallow the text after it: "{:id}x" must not become ":idx".
                needs_grouping =
                    !next->value.empty() && is_valid_name_code_point(next->value.front(), false);
            } else {
                // An unnamed group right after a name would be read as that name's own expression,
                // or as its modifier when written "*". "{:id}(\d+)" must keep its braces.
                needs_grouping = is_ascii_digit(next->name.front());
            }
        }
        // A group without a prefix after text ending in the prefix character: "/{:id}" written as
        // "/:id" would take the slash as its prefix.
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::FixedText && !previous->value.empty() &&
            !options.prefix.empty() && previous->value.back() == options.prefix.front()) {
            needs_grouping = true;
        }
        if (needs_grouping)
            result += U"{";
        result += escape_pattern(part.prefix);
        if (custom_name)
            result += U":" + part.name;
        if (part.type == PartType::Regexp) {
            result += U"(" + part.value + U")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            // Without a name, this wildcard can only be written as its expression.
            result += U"(" + segment_wildcard(options) + U")";
        } else if (part.type == PartType::FullWildcard) {
            // "*" directly after a group without a modifier would be read as that group's
            // modifier, so "{:a}(.*)" keeps the long form. A named wildcard needs it too, as ":a*"
            // is a repetition.
            if (!custom_name &&
                (!previous || previous->type == PartType::FixedText ||
                 previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
                result += U"*";
            } else {
                result += U"(" + kFullWildcard + U")";
            }
        }
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(part.suffix.front(), false)) {
            // The backslash ends the name: with the name "id" and the suffix "x" the text is
            // "{:id\x}" and not "{:idx}".
            result += U"\\";
        }
        result += escape_pattern(part.suffix);
        if (needs_grouping)
            result += U"}";
        result += modifier_text(part.modifier);
    }
    return result;
}

}  // namespace

std::u32string escape_pattern(std::u32string_view text) {
    return escaped(text, U"+*?:{}()\\");
}

Result<std::vector<Token>> tokenize(const std::u32string& input, Policy policy) {
    return Tokenizer(input, policy).run();
}

// Both the expression and the pattern text are built from the same parts, so the text that the
// accessors return describes what is matched.
Result<UrlPattern::Component> compile_component(std::string_view input, const Encoder& encode,
                                                const Options& options) {
    LV_TRY_ASSIGN(auto parts, parse_pattern(utf8_to_u32(input), options, encode));
    std::vector<std::string> names;
    const std::u32string regexp_text = regular_expression(parts, options, names);
    auto regexp =
        Regexp::compile(u32_to_utf8(regexp_text),
                        options.ignore_case ? Regexp::Case::Insensitive : Regexp::Case::Sensitive);
    // A syntax error inside a "(...)" group shows up only here, because the tokenizer checks
    // little more than its parentheses.
    if (!regexp)
        return type_error(regexp.error().message);
    // Looks at the part types, so "(.*)", which was turned into a wildcard, does not count.
    const bool has_regexp_groups = std::any_of(
        parts.begin(), parts.end(), [](const Part& p) { return p.type == PartType::Regexp; });
    return UrlPattern::Component{u32_to_utf8(pattern_text(parts, options)), std::move(*regexp),
                                 std::move(names), has_regexp_groups};
}

}  // namespace lv::url_pattern_internal
