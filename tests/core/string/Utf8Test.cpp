// UTF-8 / UTF-16: sequence lengths, validation, single characters, the
// converters with their statuses, WideBuffer, and texts that end inside a
// sequence (allocated exactly, so a read past the terminator is caught).
#include "core/string/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/WideBuffer.h"
#include "tests/core/string/ExactText.h"

namespace Str = Korvanta::String;

TEST(StringUtf8, SequenceLength) {
    struct Case {
        uint8_t lead;
        // A length of 0 marks a byte that starts no sequence: the terminator, the continuation
        // bytes 0x80 to 0xBF, and 0xF8 upwards. Only the bit pattern counts, so 0xC0 and 0xF7 get
        // a length too.
        int length;
    } cases[] = {{0x00, 0}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xDF, 2},
                 {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 0}, {0xFF, 0}};
    for (const Case& c : cases) {
        // Without the cast the stream would print the byte as a character.
        EXPECT_EQ(Str::Utf8SequenceLength(c.lead), c.length) << "lead " << int(c.lead);
    }
}

// Validation looks at the shape of the sequences and not at their values, so the over-long C0 80
// and the surrogate ED A0 80 pass.
TEST(StringUtf8, Validate) {
    struct Case {
        const char* name;
        std::string bytes;
        // The bound is in bytes: a bound of 2 on "a" and a two-byte sequence cuts that sequence
        // and makes the text invalid.
        int64_t count;
        bool valid;
        // On failure this is the number of complete code points before the bad place, 2 for
        // "ab\x80".
        int64_t codePoints;
    } cases[] = {
        {"ascii", "abc", Str::kUnbounded, true, 3},
        {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", Str::kUnbounded, true, 4},
        {"bounded", "abcdef", 3, true, 3},
        {"over-long passes", "\xC0\x80", 2, true, 1},
        {"surrogate passes", "\xED\xA0\x80", Str::kUnbounded, true, 1},
        {"stray continuation", "ab\x80", Str::kUnbounded, false, 2},
        {"five-byte lead", "a\xF8\x88\x80\x80\x80", Str::kUnbounded, false, 1},
        {"bad continuation", "a\xC3(", Str::kUnbounded, false, 1},
        {"ends inside sequence", "a\xE2\x82", Str::kUnbounded, false, 1},
        {"bound inside sequence", "a\xC3\xA9", 2, false, 1},
        {"empty", "", Str::kUnbounded, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::ExactText text(c.bytes);
        // The start value is one that no text can give, so a call that leaves the count unset is
        // noticed.
        int64_t count = -5;
        EXPECT_EQ(Str::Utf8Validate(text.Get(), c.count, &count), c.valid);
        EXPECT_EQ(count, c.codePoints);
    }
    int64_t count = -5;
    // A null text counts as a valid empty one, and the count is still written.
    EXPECT_TRUE(Str::Utf8Validate(nullptr, Str::kUnbounded, &count));
    EXPECT_EQ(count, 0);
}

TEST(StringUtf8, DecodeNext) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint32_t> values;  // up to and including the final 0
        // The cursor stops on the terminator and does not step over it, so "ab" consumes 2 bytes
        // although three values are read. A bad continuation byte is consumed with its lead: C3
        // and "(" give one 0xFFFD, and the next value is 'z'.
        size_t bytesConsumed;
    } cases[] = {
        {"ascii", "ab", {'a', 'b', 0}, 2},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", {0xE9, 0x20AC, 0}, 5},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600, 0}, 4},
        {"stray continuation", "\x80z", {0x80, 'z', 0}, 2},
        {"bad continuation", "\xC3(z", {0xFFFD, 'z', 0}, 3},
        {"cut by terminator", "a\xE2\x82", {'a', 0xFFFD, 0}, 3},
        {"lead alone at end", "\xF0", {0xFFFD, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::ExactText text(c.bytes);
        const char* cursor = text.Get();
        std::vector<uint32_t> values;
        // The limit makes a decoder that never returns 0 fail the comparison below instead of
        // looping forever.
        for (size_t guard = 0; guard < 16; ++guard) {
            values.push_back(Str::Utf8DecodeNext(&cursor));
            if (values.back() == 0) {
                break;
            }
        }
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(static_cast<size_t>(cursor - text.Get()), c.bytesConsumed);
    }
}

TEST(StringUtf8, EncodeChar) {
    struct Case {
        // Values beyond Unicode use the old five-byte and six-byte forms up to 0x7FFFFFFF. With
        // the top bit set there is no form left, and U+FFFD is written.
        uint32_t value;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0xE9, "\xC3\xA9"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {0x80000000, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        KvTest::ExactBuffer out(Str::kUtf8EncodeBufferSize);
        // The return value is the first byte as an unsigned number. Where char is signed, 0xC3
        // would compare as negative without the cast.
        EXPECT_EQ(Str::Utf8EncodeChar(out.Get(), c.value), static_cast<uint8_t>(c.bytes[0]));
        EXPECT_EQ(std::string(out.Get()), c.bytes);
        // What the encoder writes the decoder reads back.
        const char* cursor = out.Get();
        // The decoder takes the five-byte and six-byte forms as well, although Utf8SequenceLength
        // gives 0 for their lead bytes. Just the value replaced by U+FFFD comes back changed.
        uint32_t expected = c.value & 0x80000000u ? 0xFFFD : c.value;
        EXPECT_EQ(Str::Utf8DecodeNext(&cursor), expected);
    }
}

TEST(StringUtf8, ToUtf16) {
    struct Case {
        const char* name;
        std::string bytes;
        int64_t count;
        int64_t capacity;
        // 0 means converted with the terminator, -1 that the bound came first, 1 that the
        // destination is full, and -4 that a four-byte sequence is cut short.
        int status;
        std::u16string units;  // the units written, terminator included when status is 0
        // The terminator counts as read, so the four-byte character gives 5. A cut sequence, or a
        // pair with one unit of room left, stays unread, and the position is that of its lead
        // byte.
        int64_t bytesRead;
    } cases[] = {
        {"pair", "\xF0\x9F\x98\x80", Str::kUnbounded, 8, 0, std::u16string(u"\xD83D\xDE00", 2) + u'\0', 5},
        {"bmp", "a\xC3\xA9", Str::kUnbounded, 8, 0, std::u16string(u"a\u00e9", 2) + u'\0', 4},
        {"beyond 10FFFF", "\xF4\x90\x80\x80", Str::kUnbounded, 8, 0, std::u16string(u"\xFFFD", 1) + u'\0', 5},
        {"bound before terminator", "abc", 3, 8, -1, u"abc", 3},
        {"bound cuts four-byte lead", "ab\xF0\x9F\x98", 5, 8, -4, u"ab", 2},
        {"terminator cuts sequence", "ab\xF0\x9F", Str::kUnbounded, 8, -4, u"ab", 2},
        {"destination full", "abc", Str::kUnbounded, 3, 1, u"abc", 3},
        {"one unit left for a pair", "a\xF0\x9F\x98\x80", Str::kUnbounded, 2, 1, u"a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::ExactText text(c.bytes);
        std::vector<char16_t> out(static_cast<size_t>(c.capacity), u'#');
        int64_t written = -1;
        int64_t read = -1;
        EXPECT_EQ(Str::Utf8ToUtf16(out.data(), c.capacity, text.Get(), c.count, &written, &read), c.status);
        // The units are taken by the written count because the results with a status other than 0
        // carry no terminator.
        EXPECT_EQ(std::u16string(out.data(), static_cast<size_t>(written)), c.units);
        EXPECT_EQ(read, c.bytesRead);
        int64_t lengthRead = -1;
        int64_t needed = Str::Utf8ToUtf16Length(text.Get(), c.count, &lengthRead);
        // The length call has no destination to fill, so status 1 has no counterpart there.
        // Otherwise it returns the units needed, terminator included, or the same negative status.
        if (c.status <= 0) {
            EXPECT_EQ(needed, c.status == 0 ? static_cast<int64_t>(c.units.size()) : c.status);
        }
    }
}

TEST(StringUtf8, ToUtf16NullArguments) {
    int64_t written = -1;
    char16_t out[2] = {u'#', u'#'};
    // A null source converts like an empty text and leaves the terminator alone.
    EXPECT_EQ(Str::Utf8ToUtf16(out, 2, nullptr, Str::kUnbounded, &written, nullptr), 0);
    EXPECT_EQ(out[0], 0);
    // A null destination counts as full whatever its capacity says.
    EXPECT_EQ(Str::Utf8ToUtf16(nullptr, 2, "a", Str::kUnbounded, &written, nullptr), 1);
    EXPECT_EQ(written, 0);
}

TEST(StringUtf8, ToUtf8) {
    struct Case {
        const char* name;
        std::u16string units;
        int64_t count;
        int64_t size;
        // A positive status is the byte count of the value that did not fit: U+20AC with 2 bytes
        // left gives 3, and a missing place for the terminator gives 1.
        int status;
        std::string bytes;  // written, terminator included when status is 0
        // A high surrogate right at the bound stays unread, 1 unit of "a" and the pair with bound
        // 2, so a later call can still see both halves together. Elsewhere a surrogate without its
        // partner is written as three bytes of its own.
        int64_t unitsRead;
    } cases[] = {
        {"lone low surrogate", std::u16string(u"\xDC00", 1), Str::kUnbounded, 8, 0,
         std::string("\xED\xB0\x80", 4), 2},
        {"pair", std::u16string(u"\xD83D\xDE00", 2), Str::kUnbounded, 8, 0,
         std::string("\xF0\x9F\x98\x80", 5), 3},
        {"high then other",
         std::u16string(u"\xD800"
                        u"a",
                        2),
         Str::kUnbounded, 8, 0,
         std::string("\xED\xA0\x80"
                     "a",
                     5),
         3},
        {"high at the end", std::u16string(u"\xD800", 1), Str::kUnbounded, 8, 0,
         std::string("\xED\xA0\x80", 4), 2},
        {"mixed", u"a\u00e9\u20ac", Str::kUnbounded, 8, 0, std::string("a\xC3\xA9\xE2\x82\xAC", 7), 4},
        {"bound before terminator", u"ab", 2, 8, -1, "ab", 2},
        {"high surrogate on the bound", std::u16string(u"a\xD83D\xDE00", 3), 2, 8, -1, "a", 1},
        {"value does not fit", u"a\u20ac", Str::kUnbounded, 3, 3, "a", 1},
        {"no room for terminator", u"ab", Str::kUnbounded, 2, 1, "ab", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string source = c.units;  // its terminator lies right behind the units
        KvTest::ExactBuffer out(static_cast<size_t>(c.size));
        int64_t written = -1;
        int64_t read = -1;
        EXPECT_EQ(Str::Utf16ToUtf8(out.Get(), c.size, source.c_str(), c.count, &written, &read), c.status);
        EXPECT_EQ(std::string(out.Get(), static_cast<size_t>(written)), c.bytes);
        EXPECT_EQ(read, c.unitsRead);
        int64_t needed = Str::Utf16ToUtf8Length(source.c_str(), c.count, nullptr);
        // A positive status comes from the destination size, which the length call does not know,
        // so those cases are not compared.
        if (c.status == 0) {
            EXPECT_EQ(needed, static_cast<int64_t>(c.bytes.size()));
        } else if (c.status == -1) {
            EXPECT_EQ(needed, -1);
        }
    }
    // Here a null source is an error, unlike in Utf8ToUtf16, and a bound of 0 ends before any
    // terminator.
    EXPECT_EQ(Str::Utf16ToUtf8Length(nullptr, Str::kUnbounded, nullptr), -1);
    EXPECT_EQ(Str::Utf16ToUtf8Length(u"a", 0, nullptr), -1);
    char out[8];
    EXPECT_EQ(Str::Utf16ToUtf8(out, sizeof out, u"ok"), 0);
    EXPECT_STREQ(out, "ok");
}

TEST(StringWideBuffer, InlineHeapNullAndCutTexts) {
    Str::WideBuffer empty(nullptr);
    EXPECT_EQ(empty.Capacity(), 1u);
    EXPECT_EQ(empty.Get()[0], 0);

    Str::WideBuffer small("h\xC3\xA9llo");
    // The capacity follows the bytes of the source and not the units: 6 bytes and the terminator
    // make 7, although 6 units would do. UTF-8 never turns into more units than it has bytes.
    EXPECT_EQ(small.Capacity(), 7u);
    EXPECT_EQ(std::u16string(small.Get()), u"h\u00e9llo");

    std::string longText(400, 'w');
    longText += "\xF0\x9F\x98\x80";
    Str::WideBuffer large(longText.c_str());
    // 400 letters, 4 bytes for the last character and the terminator make 405; the converted text
    // uses 403 of them.
    EXPECT_EQ(large.Capacity(), 405u);
    std::u16string expected(400, u'w');
    expected += u"\xD83D\xDE00";
    EXPECT_EQ(std::u16string(large.Get()), expected);

    // The cut sequence is dropped, and what came before it must still end in a terminator to be
    // read as a string.
    KvTest::ExactText cut("ab\xE2\x82");
    Str::WideBuffer partial(cut.Get());
    EXPECT_EQ(std::u16string(partial.Get()), u"ab");
}
