// Null-safe comparisons, collation, case conversion and container functors.
#include "core/string/Compare.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace Str = Korvanta::String;

namespace {

// Folds any int to -1, 0 or 1; for 5 it is 1 - 0 = 1. The tables can then state only a direction,
// whatever magnitude Compare and CompareNoCase return.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

}  // namespace

// Two nulls compare as 0, yet Equal and EqualNoCase answer false for them, so a zero from Compare
// cannot stand in for Equal. Null also sorts before the empty text instead of counting as the
// same.
TEST(StringCompare, NullRulesAndOrder) {
    struct Case {
        const char* a;
        const char* b;
        int compare;       // sign of Compare
        int noCase;        // sign of CompareNoCase
        bool equal;        // Equal
        bool equalNoCase;  // EqualNoCase
    } cases[] = {
        {nullptr, nullptr, 0, 0, false, false}, {nullptr, "", -1, -1, false, false},
        {"", nullptr, 1, 1, false, false},      {"", "", 0, 0, true, true},
        {"abc", "abd", -1, -1, false, false},   {"ABC", "abc", -1, 0, false, true},
        {"b", "A", 1, 1, false, false},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, so null rows need a printable
        // substitute.
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(Sign(Str::Compare(c.a, c.b)), c.compare);
        EXPECT_EQ(Sign(Str::CompareNoCase(c.a, c.b)), c.noCase);
        EXPECT_EQ(Str::Equal(c.a, c.b), c.equal);
        EXPECT_EQ(Str::EqualNoCase(c.a, c.b), c.equalNoCase);
    }
    const char* same = "x";
    EXPECT_EQ(Str::Compare(same, same), 0);
}

TEST(StringCompare, BoundedForms) {
    EXPECT_EQ(Str::CompareN("abcX", "abcY", 3), 0);
    EXPECT_LT(Str::CompareN("abcX", "abcY", 4), 0);
    EXPECT_EQ(Str::CompareNoCaseN("ABCx", "abcy", 3), 0);
    EXPECT_TRUE(Str::EqualN("abcX", "abcY", 3));
    EXPECT_TRUE(Str::EqualNoCaseN("Data/X", "data/y", 5));
    // The bounded form keeps the rule that two nulls are not equal.
    EXPECT_FALSE(Str::EqualN(nullptr, nullptr, 3));
    EXPECT_LT(Str::CompareNoCaseN(nullptr, "a", 1), 0);
}

// The results are checked without Sign, so exactly -1, 0 or 1 is required. On a tie of the
// upper-case forms the order is the reverse of the byte order: 'a' is 97 and 'A' is 65, yet "abc"
// comes before "ABC".
TEST(StringCollateNoCaseN, UpperFormsThenLowerCaseFirst) {
    struct Case {
        const char* a;
        const char* b;
        size_t n;
        int expected;
    } cases[] = {
        {"apple", "Banana", 10, -1},                         // upper-case forms differ first
        {"abc", "ABC", 10, -1},                              // same letters: the lower-case text sorts first
        {"ABC", "abc", 10, 1},       {"aBc", "abC", 10, 1},  // first differing byte: 'B' < 'b'
        {"abc", "abc", 10, 0},       {"abcX", "abcY", 3, 0},
        {"ab", "abc", 10, -1},  // the terminator is the smaller upper-case form
        {nullptr, "a", 10, -1},
    };
    for (const Case& c : cases) {
        // Only c.a is guarded here, so a new row may hold null in a but not in b.
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + c.b);
        EXPECT_EQ(Str::CollateNoCaseN(c.a, c.b, c.n), c.expected);
    }
}

TEST(StringCase, InPlaceAndNull) {
    // An array and not a pointer to a literal, because the conversion writes into the text itself.
    char text[] = "Data\\File.TXT";
    Str::ToLower(text);
    EXPECT_STREQ(text, "data\\file.txt");
    Str::ToUpper(text);
    EXPECT_STREQ(text, "DATA\\FILE.TXT");
    Str::ToLower(nullptr);
    Str::ToUpper(nullptr);
}

TEST(StringFunctors, OrderContainers) {
    std::set<const char*, Str::CStringLessNoCase> names{"beta", "Alpha", "ALPHA", "gamma"};
    // "Alpha" and "ALPHA" are one key under this functor, so four names leave three entries.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(*names.begin(), "Alpha");

    Str::CStringLess less;
    const char* a = "a";
    const char* b = "b";
    EXPECT_TRUE(less(nullptr, a));
    EXPECT_FALSE(less(a, a));
    // An ordering functor must answer false for a value against itself, null included, or the
    // containers' ordering breaks. The cast gives the null a character-pointer type, as the
    // functor also takes pointers to pointers.
    EXPECT_FALSE(less(static_cast<const char*>(nullptr), nullptr));
    EXPECT_TRUE(less(&a, &b));

    Str::CStringEqual equal;
    EXPECT_TRUE(equal("x", "x"));
    EXPECT_FALSE(equal(static_cast<const char*>(nullptr), nullptr));

    std::map<std::string, int, Str::LessNoCase> byName{{"Key", 1}};
    EXPECT_EQ(byName.count("KEY"), 1u);

    const char* shared = "Zeta";
    Str::NameIdLessNoCase byNameId;
    // The name decides first, so id 9 comes before id 1 here; the id counts only once the names
    // are equal without case.
    EXPECT_TRUE(byNameId({"alpha", 9}, {"BETA", 1}));
    EXPECT_TRUE(byNameId({"same", 1}, {"SAME", 2}));
    EXPECT_TRUE(byNameId({shared, 1}, {shared, 2}));
    EXPECT_FALSE(byNameId({shared, 2}, {shared, 2}));
    EXPECT_TRUE(byNameId({nullptr, 5}, {"a", 0}));
}
