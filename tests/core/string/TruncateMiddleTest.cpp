// Middle ellipsis of UTF-8 texts: widths, multi-byte code points, texts that
// end inside a sequence, and destinations too small for the result.
#include "core/string/TruncateMiddle.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/string/ExactText.h"

namespace Str = Korvanta::String;

namespace {

// Each round adds one code point of 4 bytes, which sets width and size apart: Emoji(8) has width 8
// but takes 32 bytes.
std::string Emoji(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "\xF0\x9F\x98\x80";
    }
    return text;
}

}  // namespace

TEST(StringTruncateMiddle, Table) {
    struct Case {
        const char* name;
        std::string source;
        // Size counts bytes with the terminator. Emoji(8) at width 7 gives 8 + 3 + 8 bytes and a
        // terminator, so 20 just fits. A shortened text that does not fit is refused, while a text
        // already within the width is cut to the size.
        size_t size;
        // Width counts code points and includes the three dots. Width 7 leaves 4, two on each
        // side; width 8 leaves 5, and the odd one goes to the end: "ab...hij". A sequence cut off
        // by the terminator counts as one.
        size_t width;
        bool produced;  // false: no result and nothing written
        std::string expected;
    } cases[] = {
        {"odd rest", "abcdefghij", 32, 7, true, "ab...ij"},
        {"even rest", "abcdefghij", 32, 8, true, "ab...hij"},
        {"fits", "abcdefghij", 32, 10, true, "abcdefghij"},
        {"fits exactly", "abcdefghij", 11, 10, true, "abcdefghij"},
        {"fits in width, cut to size", "abcdefg", 7, 7, true, "abcdef"},
        {"width three", "abcdefghij", 32, 3, true, "..."},
        {"width four", "abcdefghij", 32, 4, true, "...j"},
        {"width below three", "abcdefghij", 32, 2, false, ""},
        {"size below width", "abcdefghij", 6, 7, false, ""},
        {"multi-byte", "\xC3\xA9\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 32, 5,
         true, "\xC3\xA9...\xF0\x9F\x98\x80"},
        {"result does not fit", Emoji(8), 8, 7, false, ""},
        {"result just fits", Emoji(8), 20, 7, true, (Emoji(2) + "..." + Emoji(2))},
        {"ends inside a sequence", "abcdefgh\xF0\x9F", 32, 5, true, "a...\xF0\x9F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::ExactText source(c.source);
        KvTest::ExactBuffer out(c.size);
        char* result = Str::TruncateMiddleUtf8(source.Get(), out.Get(), c.size, c.width);
        if (c.produced) {
            EXPECT_EQ(result, out.Get());
            EXPECT_EQ(std::string(out.Get()), c.expected);
        } else {
            EXPECT_EQ(result, nullptr);
            // The buffer starts out filled with 'x', so this shows that a refused call did not
            // even write a terminator.
            EXPECT_EQ(out.Get()[0], 'x');
        }
    }
}

TEST(StringTruncateMiddle, NullArguments) {
    char out[16];
    EXPECT_EQ(Str::TruncateMiddleUtf8(nullptr, out, sizeof out, 5), nullptr);
    EXPECT_EQ(Str::TruncateMiddleUtf8("abc", nullptr, 16, 5), nullptr);
    EXPECT_EQ(Str::TruncateMiddleUtf8("abc", out, 0, 5), nullptr);
}
