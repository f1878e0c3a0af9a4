// Lengths, bounded copies and appends, duplication and pattern fills.
#include "core/string/Copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory/Memory.h"
#include "tests/core/string/ExactText.h"

namespace Str = Korvanta::String;

TEST(StringLength, NullAndHolders) {
    const char* none = nullptr;
    const char* text = "abc";
    EXPECT_EQ(Str::Length(none), 0u);
    EXPECT_EQ(Str::Length(text), 3u);
    // The address of a string pointer is accepted too, and the text it points to is measured; a
    // holder of null gives 0.
    EXPECT_EQ(Str::Length(&text), 3u);
    EXPECT_EQ(Str::Length(&none), 0u);
    // Null counts as an empty text, which still needs one byte for its terminator.
    EXPECT_EQ(Str::LengthWithTerminator(none), 1u);
    EXPECT_EQ(Str::LengthWithTerminator(text), 4u);
    // The accented letter is a single UTF-16 unit, so the five letters give 5, although UTF-8
    // would need six bytes.
    EXPECT_EQ(Str::Utf16Length(u"h\u00e9llo"), 5u);
    EXPECT_EQ(Str::Utf16Length(nullptr), 0u);
}

// The size is that of the whole destination, terminator included, while the result counts only the
// characters copied. With size 5, "hello" becomes "hell" and the result is 4.
TEST(StringCopy, BoundedCases) {
    struct Case {
        const char* source;
        size_t size;
        const char* expected;
        size_t copied;
    } cases[] = {
        {"hello", 10, "hello", 5}, {"hello", 6, "hello", 5}, {"hello", 5, "hell", 4},
        {"hello", 1, "", 0},       {nullptr, 4, "", 0},      {"", 4, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source ? c.source : "(null)") + " size " + std::to_string(c.size));
        KvTest::ExactBuffer out(c.size);
        EXPECT_EQ(Str::Copy(out.Get(), c.source, c.size), c.copied);
        EXPECT_STREQ(out.Get(), c.expected);
        KvTest::ExactBuffer second(c.size);
        // This overload takes the size before the source and must leave the same text.
        Str::Copy(second.Get(), c.size, c.source);
        EXPECT_STREQ(second.Get(), c.expected);
    }
}

TEST(StringCopy, NothingWrittenForNullDestinationOrSizeZero) {
    char out[4] = {'x', 'x', 'x', 0};
    EXPECT_EQ(Str::Copy(nullptr, "abc", 4), 0u);
    // Size 0 leaves no room even for a terminator, so the first 'x' has to survive.
    EXPECT_EQ(Str::Copy(out, "abc", 0), 0u);
    EXPECT_STREQ(out, "xxx");
}

TEST(StringCopy, UnterminatedSourceReadOnlyUpToSize) {
    // Only size - 1 bytes of the source may be looked at.
    char source[3] = {'a', 'b', 'c'};
    char out[3];
    // The source has no terminator, so measuring it first with strlen would run off the array.
    EXPECT_EQ(Str::Copy(out, source, sizeof out), 2u);
    EXPECT_STREQ(out, "ab");
}

// The result is the length of the whole text afterwards, not the number of characters added. For
// "ab" in 5 bytes, 5 - 1 - 2 = 2 characters of "cdef" fit, giving "abcd" and 4.
TEST(StringAppend, BoundedCases) {
    struct Case {
        const char* start;
        const char* tail;
        size_t size;
        const char* expected;
        size_t length;
    } cases[] = {
        {"ab", "cd", 10, "abcd", 4},  {"ab", "cdef", 5, "abcd", 4}, {"abcd", "ef", 5, "abcd", 4},
        {"ab", nullptr, 10, "ab", 2}, {"", "xyz", 3, "xy", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "+" + (c.tail ? c.tail : "(null)"));
        KvTest::ExactBuffer out(c.size);
        // This copy is unbounded, so each row's start text must fit its size with the terminator;
        // "abcd" takes all 5 bytes.
        std::strcpy(out.Get(), c.start);
        EXPECT_EQ(Str::Append(out.Get(), c.tail, c.size), c.length);
        EXPECT_STREQ(out.Get(), c.expected);
    }
}

TEST(StringAppend, UnterminatedDestinationUntouched) {
    KvTest::ExactBuffer out(4);  // "xxxx" with no terminator
    // With no terminator within the 4 bytes there is no end to append at; the full size comes back
    // as the length.
    EXPECT_EQ(Str::Append(out.Get(), "yz", 4), 4u);
    EXPECT_EQ(std::string(out.Get(), 4), "xxxx");
}

TEST(StringDuplicate, CopiesAndNull) {
    EXPECT_EQ(Str::Duplicate(nullptr), nullptr);
    char* copy = Str::Duplicate("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    // The copy belongs to the caller and goes back through the library's own Free.
    Korvanta::Memory::Free(copy);
}

TEST(StringFillPattern, RepeatsWithoutTerminator) {
    KvTest::ExactBuffer out(7);
    Str::FillPattern(out.Get(), 7, "abc", 3);
    // Seven bytes take "abc" twice and then its first letter. No terminator is written, so the
    // length is given explicitly.
    EXPECT_EQ(std::string(out.Get(), 7), "abcabca");
    // An empty pattern has nothing to repeat, and the earlier bytes stay.
    Str::FillPattern(out.Get(), 7, "", 0);
    EXPECT_EQ(std::string(out.Get(), 7), "abcabca");
}
