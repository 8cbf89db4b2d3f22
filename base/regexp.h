#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lv {

// A regular expression in ECMAScript syntax with the "v" flag (and "i" on
// request): matching by code point, character classes with nested classes,
// intersection (&&) and subtraction (--), \p{...} property escapes, named
// groups, backreferences, lookahead and lookbehind. Not supported, and
// refused when compiled: string literals in classes (\q{...}) and properties
// of strings, and pattern modifiers ((?i:...)).
//
// Matching is a backtracking search with a step budget proportional to the
// subject's length, so no subject can make it run away: a search that uses up
// its budget fails as if nothing matched. Compiled expressions are immutable
// and may be used from several threads at once.
class Regexp {
  public:
    enum class Case { Sensitive, Insensitive };

    // Compiles `pattern` (UTF-8). Fails with a message naming the problem.
    static Result<Regexp> compile(std::string_view pattern, Case mode = Case::Sensitive);

    // A capture: a view into the subject, or nothing for a group that took
    // no part in the match.
    using Captures = std::vector<std::optional<std::string_view>>;

    // The first match in `subject` (UTF-8; invalid bytes read as U+FFFD), as
    // RegExp.prototype.exec finds it with lastIndex 0: the whole match first,
    // then one entry per capturing group. Nothing when there is no match.
    std::optional<Captures> exec(std::string_view subject) const;
    bool test(std::string_view subject) const { return exec(subject).has_value(); }

    // The number of capturing groups, and their names by group number ("" for
    // unnamed groups and for the whole match at 0).
    size_t group_count() const;
    const std::vector<std::string>& group_names() const;

    struct Program;

  private:
    explicit Regexp(std::shared_ptr<const Program> program) : m_program(std::move(program)) {}
    std::shared_ptr<const Program> m_program;
};

}  // namespace lv
