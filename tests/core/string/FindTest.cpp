// Character, set, substring and whole-word searches within limits.
#include "core/string/Find.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/string/ExactText.h"

namespace Str = Korvanta::String;

namespace {

// The offset of a search result in the text, -1 for null.
int64_t At(const char* text, const char* found) {
    // The difference is valid only when found points into this very text, so callers must pass the
    // pointer they searched. Real offsets start at 0, which keeps -1 free for null.
    return found ? found - text : -1;
}

}  // namespace

// The slashes stand at offsets 1 and 5. A limit counts the characters looked at from the start:
// limit 1 sees only 'a', and limit 5 covers offsets 0 to 4, so the last slash within it is the one
// at 1.
TEST(StringFindChar, FirstLastAndCase) {
    const char* text = "a/b\\c/D";
    EXPECT_EQ(At(text, Str::FindChar(text, '/', Str::kNoLimit)), 1);
    EXPECT_EQ(At(text, Str::FindLastChar(text, '/', Str::kNoLimit)), 5);
    EXPECT_EQ(At(text, Str::FindChar(text, '/', 1)), -1);
    EXPECT_EQ(At(text, Str::FindLastChar(text, '/', 5)), 1);
    EXPECT_EQ(At(text, Str::FindCharNoCase(text, 'd', Str::kNoLimit)), 6);
    const char* aba = "AbA";
    EXPECT_EQ(At(aba, Str::FindLastCharNoCase(aba, 'a', Str::kNoLimit)), 2);
    // The terminator cannot be searched for: this gives null, where strchr would return the end of
    // the text.
    EXPECT_EQ(Str::FindChar(text, 0, Str::kNoLimit), nullptr);
    EXPECT_EQ(Str::FindChar(nullptr, 'a', Str::kNoLimit), nullptr);
    EXPECT_EQ(Str::FindLastChar(text, 'z', Str::kNoLimit), nullptr);
    // Bytes above 0x7F are found as themselves.
    const char* high = "a\xE9";
    // Where char is signed this byte is negative, so case folding has to treat it as unsigned
    // before using it as a character code or index.
    EXPECT_EQ(At(high, Str::FindCharNoCase(high, '\xE9', Str::kNoLimit)), 1);
}

TEST(StringFindChar, LimitBeyondTerminatorStopsThere) {
    KvTest::ExactText text("abc");
    // The letter is absent, which forces the scan all the way to the terminator of a block that
    // ends right there.
    EXPECT_EQ(Str::FindChar(text.Get(), 'z', Str::kNoLimit), nullptr);
    EXPECT_EQ(Str::FindLastChar(text.Get(), 'z', Str::kNoLimit), nullptr);
}

TEST(StringFindAnyOf, SetsAndLimits) {
    const char* text = "name=value;x";
    // The earliest hit in the text wins, whatever the order of the set: '=' is at 4 and ';' at 10.
    // A limit of 4 ends just before the '='.
    EXPECT_EQ(At(text, Str::FindAnyOf(text, ";=", Str::kNoLimit)), 4);
    EXPECT_EQ(Str::FindAnyOf(text, ";=", 4), nullptr);
    EXPECT_EQ(Str::FindAnyOf(text, "", Str::kNoLimit), nullptr);
    EXPECT_EQ(Str::FindAnyOf(text, nullptr, Str::kNoLimit), nullptr);
    EXPECT_EQ(Str::FindAnyOf(text, ";", 0), nullptr);
    EXPECT_EQ(Str::FindAnyOf(nullptr, ";", Str::kNoLimit), nullptr);
}

// A result equal to the start has two meanings: the first character is already outside the set, or
// nothing outside it was found. A caller that must tell them apart has to test the first character
// itself.
TEST(StringSkipAnyOf, SetsAndLimits) {
    const char* text = "  \tvalue";
    EXPECT_EQ(At(text, Str::SkipAnyOf(text, " \t", Str::kNoLimit)), 3);
    // Nothing outside the set within the limit: the start of the text.
    EXPECT_EQ(At(text, Str::SkipAnyOf(text, " \t", 2)), 0);
    const char* blanks = "   ";
    EXPECT_EQ(At(blanks, Str::SkipAnyOf(blanks, " ", Str::kNoLimit)), 0);
    EXPECT_EQ(At(text, Str::SkipAnyOf(text, "", Str::kNoLimit)), 0);
    // Without a limit this call would stop at the tab at offset 2; the 0 shows that -1 is not
    // taken as unlimited.
    EXPECT_EQ(At(text, Str::SkipAnyOf(text, " ", -1)), 0);
    EXPECT_EQ(Str::SkipAnyOf(nullptr, " ", Str::kNoLimit), nullptr);
}

// A match must end within the limit, not merely begin there: "bc" at offset 1 ends at 3, so limit
// 3 finds it and limit 2 does not. Whole-word searches count letters, digits and the underscore as
// parts of a word, while a dot or blank bounds it. An empty pattern matches at the start when
// searching forwards and at the limit when searching for the last match.
TEST(StringFindSubstring, Table) {
    using Finder = const char* (*)(const char*, const char*, int64_t);
    struct Case {
        const char* name;
        Finder find;
        const char* text;
        const char* pattern;
        int64_t limit;
        // The expected offset as At reports it, with -1 for no match.
        int64_t at;
    } cases[] = {
        {"plain", Str::FindSubstring, "abcabc", "bc", Str::kNoLimit, 1},
        {"ends within limit", Str::FindSubstring, "abcabc", "bc", 3, 1},
        {"ends beyond limit", Str::FindSubstring, "abcabc", "bc", 2, -1},
        {"limit below pattern", Str::FindSubstring, "abc", "abc", 2, -1},
        {"empty pattern", Str::FindSubstring, "abc", "", Str::kNoLimit, 0},
        {"case differs", Str::FindSubstring, "ABC", "bc", Str::kNoLimit, -1},
        {"no case", Str::FindSubstringNoCase, "xABC", "bc", Str::kNoLimit, 2},
        {"absent", Str::FindSubstring, "abc", "abcd", Str::kNoLimit, -1},
        {"word inside word", Str::FindWord, "gamedata game", "game", Str::kNoLimit, 9},
        {"word at start", Str::FindWord, "game.exe", "game", Str::kNoLimit, 0},
        {"word underscore", Str::FindWord, "my_game game_x", "game", Str::kNoLimit, -1},
        {"word digit after", Str::FindWord, "game2", "game", Str::kNoLimit, -1},
        {"word no case", Str::FindWordNoCase, "the GAME is", "game", Str::kNoLimit, 4},
        {"word beyond limit", Str::FindWord, "gamedata game", "game", 12, -1},
        {"last", Str::FindLastSubstring, "abcabc", "bc", Str::kNoLimit, 4},
        {"last within limit", Str::FindLastSubstring, "abcabc", "bc", 5, 1},
        {"last no case", Str::FindLastSubstringNoCase, "aBcAbC", "bc", Str::kNoLimit, 4},
        {"last absent", Str::FindLastSubstring, "abc", "x", Str::kNoLimit, -1},
        {"last empty pattern", Str::FindLastSubstring, "abc", "", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::ExactText text(c.text);
        // Both the search and At use the heap copy's pointer; an offset taken against c.text would
        // mix two unrelated blocks.
        EXPECT_EQ(At(text.Get(), c.find(text.Get(), c.pattern, c.limit)), c.at);
    }
}

TEST(StringFindSubstring, NullArguments) {
    // The braced list needs one common type, so all six functions must keep the same signature for
    // this loop to compile.
    for (auto find : {Str::FindSubstring, Str::FindSubstringNoCase, Str::FindWord, Str::FindWordNoCase,
                      Str::FindLastSubstring, Str::FindLastSubstringNoCase}) {
        EXPECT_EQ(find(nullptr, "a", Str::kNoLimit), nullptr);
        EXPECT_EQ(find("a", nullptr, Str::kNoLimit), nullptr);
    }
}
