// The case-insensitive mask match, its escapes, and its cost on patterns
// that make naive backtracking explode.
#include "core/string/MatchWildcard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace Str = Korvanta::String;

// The pattern must cover the whole text, so "*c" fails on "abcd". A star takes any run, even an
// empty one, a question mark takes exactly one character, and a backslash makes a following star,
// question mark or backslash literal. Null text matches "*" just as an empty text does.
TEST(StringMatchWildcard, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"Config.TXT", "config*.txt", true},
        {"ab", "a*B", true},
        {"aB", "a*B", true},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"", "?", false},
        {"a*", "a\\*", true},
        {"ab", "a\\*", false},
        {"a?", "a\\?", true},
        {"ax", "a\\?", false},
        {"a\\", "a\\", true},  // a trailing backslash is an ordinary character
        {"a\\b", "a\\\\b", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "a**c", true},
        {"abc", "*c", true},
        {"abcd", "*c", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppx", false},
        {"aaa", "a*a*a*a", false},
        {"data/locale/enUS.mpq", "*/locale/????.mpq", true},
        {"file.txt", "*.TXT*", true},
        {nullptr, "*", true},
        {"x", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " ~ " + (c.pattern ? c.pattern : "(null)"));
        EXPECT_EQ(Str::MatchWildcard(c.text, c.pattern), c.matches);
    }
}

TEST(StringMatchWildcard, ManyStarsStayFast) {
    // Recursive backtracking needs exponential time on this pair.
    std::string text(4000, 'a');
    // Becomes forty times "*a" and then "b". A text of only 'a' fails at the final "b", which
    // tempts a matcher to retry every split among the stars; one added "b" makes it match.
    std::string pattern;
    for (int i = 0; i < 40; ++i) {
        pattern += "*a";
    }
    pattern += "b";
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Str::MatchWildcard(text.c_str(), pattern.c_str()));
    EXPECT_TRUE(Str::MatchWildcard((text + "b").c_str(), pattern.c_str()));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The bound is generous so that a slow machine passes while exponential growth does not.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}
