// Bounded left-to-right replacement.
#include "core/string/ReplaceSubstring.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/string/ExactText.h"

namespace Str = Korvanta::String;

TEST(StringReplaceSubstring, Table) {
    struct Case {
        const char* name;
        const char* source;
        // The size counts the terminator: "aXXb" needs 5 bytes, and with 5 bytes "ab-cd" becomes
        // "abXY", cut inside the replacement.
        size_t size;
        const char* search;
        const char* replacement;
        bool caseSensitive;
        // A match must not run on into further word characters, so the "game" at the start of
        // "gamedata" stays.
        bool wholeWord;
        // This is the text left in the destination, which is filled even when nothing matched:
        // "hello" with size 4 leaves "hel" there.
        const char* expected;
        bool replaced;  // the destination is the answer
    } cases[] = {
        {"I64 format", "%I64d", 64, "%I64", "%ll", true, false, "%lld", true},
        {"every occurrence", "a-b-c", 64, "-", "--", true, false, "a--b--c", true},
        {"replacement not searched", "aa", 64, "a", "aa", true, false, "aaaa", true},
        {"absent", "hello", 64, "xyz", "q", true, false, "hello", false},
        {"absent, cut", "hello", 4, "xyz", "q", true, false, "hel", false},
        {"no case", "Data\\DATA", 64, "data", "d", false, false, "d\\d", true},
        {"case sensitive", "Data\\DATA", 64, "data", "d", true, false, "Data\\DATA", false},
        {"whole word", "game gamedata game", 64, "game", "G", true, true, "G gamedata G", true},
        {"whole word no case", "Game gamedata", 64, "GAME", "G", false, true, "G gamedata", true},
        {"replacement does not fit", "ab-cd", 5, "-", "XYZ", true, false, "abXY", true},
        {"text before does not fit", "abcdef-", 4, "-", "X", true, false, "abc", true},
        {"exact fit", "a-b", 5, "-", "XX", true, false, "aXXb", true},
        {"empty replacement", "a-b-", 64, "-", "", true, false, "ab", true},
        {"null replacement", "a-b", 64, "-", nullptr, true, false, "ab", true},
        {"empty search", "abc", 64, "", "X", true, false, "abc", false},
        {"null search", "abc", 64, nullptr, "X", true, false, "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::ExactText source(c.source);
        KvTest::ExactBuffer out(c.size);
        const char* result = Str::ReplaceSubstring(source.Get(), out.Get(), c.size, c.search, c.replacement,
                                                   c.caseSensitive, c.wholeWord);
        EXPECT_STREQ(out.Get(), c.expected);
        // The pointers themselves are compared, since they tell the caller which text to use. A
        // match counts even when it lies behind the cut: "abcdef-" with size 4 leaves "abc",
        // without any replacement, and still returns the destination.
        EXPECT_EQ(result, c.replaced ? out.Get() : source.Get());
    }
}

TEST(StringReplaceSubstring, NullAndEmptyDestinationsWriteNothing) {
    const char* source = "a-b";
    // With no usable destination the source pointer is handed back, so a null source comes back as
    // null.
    EXPECT_EQ(Str::ReplaceSubstring(nullptr, nullptr, 4, "-", "+", true, false), nullptr);
    EXPECT_EQ(Str::ReplaceSubstring(source, nullptr, 4, "-", "+", true, false), source);
    char out[2] = {'x', 'x'};
    // Size 0 leaves no room even for a terminator, so the first byte must keep its filler.
    EXPECT_EQ(Str::ReplaceSubstring(source, out, 0, "-", "+", true, false), source);
    EXPECT_EQ(out[0], 'x');
}
