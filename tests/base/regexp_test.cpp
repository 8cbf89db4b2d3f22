/*
 * Checks Regexp by compiling pattern texts and running exec on subjects. compile yields either a
 * usable expression or an error with a message; exec yields nothing when there is no match, or a
 * list whose entry 0 is the whole match and whose later entries are the groups. The tests cover
 * match results, captures, refused patterns and searches that would otherwise run away.
 */
#include "base/regexp.h"

#include <gtest/gtest.h>

#include <string>

namespace lv {
namespace {

// An empty match differs from no match: "^(.*)$" on an empty subject expects "", whereas a row
// with nullopt expects exec to find nothing.
struct Case {
    const char* pattern;
    const char* subject;
    std::optional<std::string> match;  // the whole match; nothing: no match
    Regexp::Case mode = Regexp::Case::Sensitive;
};

TEST(Regexp, MatchesAsEcmaScriptWithTheVFlag) {
    // Some rows turn on where a match may start. In "$42 17" the 4 follows a dollar sign and the 2
    // has no word boundary before it, so the match is 17. "(a*)*b" and "(?:)*x" repeat groups that
    // can match nothing, which must not loop forever. The last row relies on case folding of
    // U+1E9E to U+00DF.
    const Case cases[] = {
        {"^(?:\\/([^\\/]+?))$", "/books", "/books"},
        {"^(?:\\/([^\\/]+?))$", "/books/1", std::nullopt},
        {"^(.*)$", "", ""},
        {"a+?", "aaa", "a"},
        {"a{2,3}", "aaaa", "aaa"},
        {"a{2,}?", "aaaa", "aa"},
        {"[[a-z]--[aeiou]]+", "abcde", "bcd"},
        {"[\\d&&[0-5]]+", "98231", "231"},
        {"[^\\d]+", "12ab3", "ab"},
        {"\\p{Lu}+", "abCDe", "CD"},
        {"\\p{Script=Greek}+", "x\xCE\xB1\xCE\xB2y", "\xCE\xB1\xCE\xB2"},
        {"\\P{L}", "ab1", "1"},
        {".", "\xF0\x9F\x9A\xB2", "\xF0\x9F\x9A\xB2"},  // one code point, not two halves
        {"\\u{1F6B2}", "\xF0\x9F\x9A\xB2", "\xF0\x9F\x9A\xB2"},
        {"\\uD83D\\uDEB2", "\xF0\x9F\x9A\xB2", "\xF0\x9F\x9A\xB2"},
        {"(a)\\1", "aa", "aa"},
        {"(?<x>b)\\k<x>", "abb", "bb"},
        {"(?=ab)a", "ab", "a"},
        {"a(?!b)", "abac", "a"},
        {"(?<=\\$)\\d+", "cost $42", "42"},
        {"(?<!\\$)\\b\\d+", "$42 17", "17"},
        {"(a*)*b", "aaab", "aaab"},
        {"(?:)*x", "x", "x"},
        {"cat|dog", "hotdog", "dog"},
        {"\\bfoo\\b", "a foo b", "foo"},
        {"FOO", "foo", "foo", Regexp::Case::Insensitive},
        {"[a-z]+", "ABC", "ABC", Regexp::Case::Insensitive},
        {"[^a]", "A", std::nullopt, Regexp::Case::Insensitive},
        {"\xC3\x9F", "\xE1\xBA\x9E", "\xE1\xBA\x9E", Regexp::Case::Insensitive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " on " << c.subject);
        auto re = Regexp::compile(c.pattern, c.mode);
        ASSERT_TRUE(re) << re.error().message;
        const auto found = re->exec(c.subject);
        if (!c.match) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->at(0), *c.match);
    }
}

TEST(Regexp, CapturesOfGroupsThatTookNoPartAreAbsentAndRepeatsKeepTheLast) {
    auto re = Regexp::compile("^(?:(a)|(b))+$");
    ASSERT_TRUE(re);
    auto found = re->exec("ab");
    ASSERT_TRUE(found);
    // The list has an entry for a group even if it took no part: the whole match plus two groups
    // makes three.
    ASSERT_EQ(found->size(), 3u);
    EXPECT_FALSE(found->at(1));  // cleared by the second iteration
    EXPECT_EQ(found->at(2), "b");

    re = Regexp::compile("(?<year>\\d{4})-(?<month>\\d{2})");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->group_count(), 2u);
    // Names are indexed by group number, with 0 for the whole match, while group_count leaves the
    // whole match out.
    EXPECT_EQ(re->group_names()[1], "year");
    found = re->exec("on 2024-12-31");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at(1), "2024");
    EXPECT_EQ(found->at(2), "12");
}

TEST(Regexp, RefusesWhatTheVFlagForbids) {
    // Several of these, such as "a{", "}" and "[(]", are accepted by browsers when no Unicode flag
    // is set, so the list also guards against falling back to the looser grammar.
    for (const char* pattern : {"\\m",         "(?R)",
                                "a{",          "}",
                                "]",           "[a-]",
                                "[(]",         "[a&&&b]",
                                "[a--b c]",    "(?<x>a)(?<x>b)",
                                "\\2(a)",      "\\k<y>(?<x>a)",
                                "(?=a)*",      "a**",
                                "(",           ")",
                                "[a",          "[z-a]",
                                "\\p{Nope}",   "\\p{Script=Nope}",
                                "\\q{abc}",    "[\\q{abc}]",
                                "\\u{110000}", "\\01"}) {
        SCOPED_TRACE(pattern);
        auto re = Regexp::compile(pattern);
        ASSERT_FALSE(re);
        // Only the prefix is compared, which leaves the detail after it free to change.
        EXPECT_TRUE(re.error().message.starts_with("invalid regular expression: "));
    }
}

TEST(Regexp, RunawaySearchesEndWithoutAMatch) {
    // Exponential backtracking on every start position: the step budget ends
    // it, and a search that runs out finds nothing.
    auto re = Regexp::compile("^(a|a)*(a|a)*(a|a)*c$");
    ASSERT_TRUE(re);
    // The subject holds no c, so finding nothing is also the true answer; what counts is that exec
    // returns. Each a can be taken by either branch, about 2^40 ways for a single split.
    EXPECT_FALSE(re->exec(std::string(40, 'a')));
    // A long subject with a linear pattern stays well inside the budget.
    re = Regexp::compile("^(?:\\/([^\\/]+?))*$");
    ASSERT_TRUE(re);
    std::string path;
    // This makes 80,000 bytes and 20,000 repetitions of the group.
    for (int i = 0; i < 20000; ++i)
        path += "/seg";
    EXPECT_TRUE(re->exec(path));
}

}  // namespace
}  // namespace lv
