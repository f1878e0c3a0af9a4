// The printf front ends: truncation, termination, the "%I64" reading of
// stored formats, and null arguments.
#include "core/string/Printf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/core/string/ExactText.h"

namespace Str = Korvanta::String;

namespace {

// Formats a stored (non-literal) format with one 64-bit argument.
int FormatStored(char* buffer, size_t size, const char* format, long long value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return Str::SNPrintf(buffer, size, format, value);
#pragma GCC diagnostic pop
}

}  // namespace

TEST(StringPrintf, TruncatesAndTerminates) {
    KvTest::ExactBuffer out(6);
    // The return value is the length of the whole text, "abcdef-42" with 9 characters, although 6
    // bytes hold just 5 of them and the terminator.
    EXPECT_EQ(Str::SNPrintf(out.Get(), out.Size(), "%s-%d", "abcdef", 42), 9);
    EXPECT_STREQ(out.Get(), "abcde");
    KvTest::ExactBuffer one(1);
    // One byte has room for the terminator alone, yet the length still comes back as 1.
    EXPECT_EQ(Str::SNPrintf(one.Get(), 1, "%d", 7), 1);
    EXPECT_STREQ(one.Get(), "");
}

TEST(StringPrintf, StoredI64FormsReadAsLongLong) {
    struct Case {
        const char* format;
        long long value;
        const char* expected;
    } cases[] = {
        {"%I64d", -1234567890123LL, "-1234567890123"},
        {"size=%I64u!", 18000000000LL, "size=18000000000!"},
        {"%I64x", 0xABCDEF0123LL, "abcdef0123"},
        {"%I64X", 0xABCDEF0123LL, "ABCDEF0123"},
        {"%lld", 5LL, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        char out[64];
        int length = FormatStored(out, sizeof out, c.format, c.value);
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(length, static_cast<int>(std::string(c.expected).size()));
    }
}

TEST(StringPrintf, LongFormatWithoutI64IsUsedWhole) {
    // The format has 3004 characters, more than the 2047 kept when a "%I64" is rewritten. Without
    // one that limit must not apply, so all 3000 letters and the value come out.
    std::string format(3000, 'a');
    format += "%lld";
    std::string out(4000, 'x');
    EXPECT_EQ(FormatStored(out.data(), out.size(), format.c_str(), 7), 3001);
    EXPECT_EQ(std::string(out.c_str()), std::string(3000, 'a') + "7");
}

TEST(StringPrintf, LongFormatWithI64IsCutTo2047) {
    std::string format = "%I64d" + std::string(3000, 'b');
    std::string out(4000, 'x');
    FormatStored(out.data(), out.size(), format.c_str(), 7);
    // "%lld" plus 2043 bs make the 2047 bytes of the rewritten format.
    EXPECT_EQ(std::string(out.c_str()), "7" + std::string(2043, 'b'));
}

TEST(StringPrintf, NullArguments) {
    char out[8] = "xxxxxxx";
    EXPECT_EQ(FormatStored(out, sizeof out, nullptr, 0), 0);
    EXPECT_STREQ(out, "");
    // A null buffer gives 0 even with a non-zero size, and a size of 0 gives 0 without touching
    // the buffer. Neither call measures the text.
    EXPECT_EQ(Str::SNPrintf(nullptr, 8, "%d", 1), 0);
    char keep[4] = "abc";
    EXPECT_EQ(Str::SNPrintf(keep, 0, "%d", 1), 0);
    EXPECT_STREQ(keep, "abc");
}

TEST(StringPrintf, SPrintf1024CutsAt1023) {
    std::string out(2048, 'x');
    std::string longText(1500, 'q');
    EXPECT_EQ(Str::SPrintf1024(out.data(), "%s", longText.c_str()), 1500);
    EXPECT_EQ(std::string(out.c_str()).size(), 1023u);
    // The terminator lies at index 1023, so a changed filler at 1024 would mean a write past the
    // limit.
    EXPECT_EQ(out[1024], 'x');
}

namespace {

// GCC does not take the attribute after the declarator of a definition, hence the separate
// declaration. Argument 3 is the format and the checked values start at 4.
int Plain(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int Plain(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = Str::PlainVSNPrintf(buffer, size, format, args);
    va_end(args);
    return result;
}

}  // namespace

TEST(StringPrintf, PlainFrontEndMeasuresWithoutBuffer) {
    // Unlike SNPrintf with a null buffer, this front end still returns the length needed, 5 for
    // "10-20".
    EXPECT_EQ(Plain(nullptr, 0, "%d-%d", 10, 20), 5);
    char out[4];
    EXPECT_EQ(Plain(out, sizeof out, "%d", 12345), 5);
    EXPECT_STREQ(out, "123");
}
