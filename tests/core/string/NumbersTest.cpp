// Numbers to text and back.
#include "core/string/Numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/core/string/ExactText.h"

namespace Str = Korvanta::String;

// Reading stops at the first character that is not a digit, so "42abc" gives 42 and "x1" gives 0.
// AToIPtr accepts either a text or the address of a pointer to one.
TEST(StringNumbers, AToIFrontEnds) {
    const char* text = "42abc";
    const char* none = nullptr;
    EXPECT_EQ(Str::AToI(text), 42);
    EXPECT_EQ(Str::AToI(none), 0);
    EXPECT_EQ(Str::AToIPtr(&text), 42);
    EXPECT_EQ(Str::AToIPtr(&none), 0);
    EXPECT_EQ(Str::AToIPtr(text), 42);
    EXPECT_EQ(Str::AToIPtr("x1"), 0);
    // This value lies outside the 32-bit range, so it fails if any step narrows it.
    EXPECT_EQ(Str::AToLL("-9000000000"), -9000000000LL);
}

TEST(StringNumbers, HexDigits) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        // Bytes that are not hex digits are expected to give 0, the same as '0', so the result
        // cannot serve as a validity check.
        uint32_t expected = 0;
        if (b >= '0' && b <= '9') {
            expected = static_cast<uint32_t>(b - '0');
        } else if (b >= 'a' && b <= 'f') {
            expected = static_cast<uint32_t>(b - 'a' + 10);
        } else if (b >= 'A' && b <= 'F') {
            expected = static_cast<uint32_t>(b - 'A' + 10);
        }
        EXPECT_EQ(Str::HexValue(static_cast<uint8_t>(b)), expected) << "byte " << b;
    }
    EXPECT_EQ(Str::HexDigit(0), '0');
    EXPECT_EQ(Str::HexDigit(11), 'B');
    // Only the low four bits count: 0x1F becomes 0xF.
    EXPECT_EQ(Str::HexDigit(0x1F), 'F');
}

// Each character moves the value up by four bits, digit or not. "1g" is therefore 1 * 16 + 0 =
// 0x10, and of eighteen digits the first two are pushed out of the 64 bits.
TEST(StringNumbers, HexToUInt64Table) {
    struct Case {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"1f", 31},
        {"", 0},
        {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
        {"0x1f", 31},  // 'x' counts 0 and keeps its place
        {"1g", 0x10},
        {"123456789abcdef0", 0x123456789ABCDEF0ull},
        {"ff123456789abcdef0", 0x123456789ABCDEF0ull},  // only the last 16 digits count
        {"\xFF\x80", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KvTest::ExactText text(c.text);
        // A named pointer is needed because the overload that takes a pointer's address is tested
        // with it too.
        const char* pointer = text.Get();
        EXPECT_EQ(Str::HexToUInt64(pointer), c.value);
        EXPECT_EQ(Str::HexToUInt64(&pointer), c.value);
        EXPECT_EQ(Str::HexToUInt64(std::string(c.text)), c.value);
    }
    const char* none = nullptr;
    EXPECT_EQ(Str::HexToUInt64(none), 0u);
    EXPECT_EQ(Str::HexToUInt64(&none), 0u);
}

// The lowest value has no positive counterpart in int64_t, so plain negation would overflow.
// "-123,456" shows that the sign does not count towards a group of three.
TEST(StringNumbers, TextForms) {
    struct Case {
        int64_t value;
        const char* plain;
        const char* grouped;
    } cases[] = {
        {0, "0", "0"},
        {123, "123", "123"},
        {1234, "1234", "1,234"},
        {-123456, "-123456", "-123,456"},
        {-1234567, "-1234567", "-1,234,567"},
        {INT64_MIN, "-9223372036854775808", "-9,223,372,036,854,775,808"},
        {INT64_MAX, "9223372036854775807", "9,223,372,036,854,775,807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(Str::Int64ToString(c.value), c.plain);
        EXPECT_EQ(Str::Int64ToGroupedString(c.value), c.grouped);
    }
    // Whole numbers come out in lower-case hex, while HexDigit gives upper case.
    EXPECT_EQ(Str::HexInt64ToString(0xDEADBEEFull), "deadbeef");
    EXPECT_EQ(Str::HexInt64ToString(UINT64_MAX), "ffffffffffffffff");
    EXPECT_EQ(Str::DoubleToString(2.0 / 3.0), "0.67");
    EXPECT_EQ(Str::DoubleToString(-1.5), "-1.50");
}

// Unlike Str::Copy, these forms do not shorten: "-123" needs 4 + 1 = 5 bytes, and with 4 the
// result is null and the first byte is still the filler.
TEST(StringNumbers, BufferFormsNeedRoomForTheWholeText) {
    KvTest::ExactBuffer fits(5);
    EXPECT_EQ(Str::Int64ToBuffer(-123, fits.Get(), fits.Size()), fits.Get());
    EXPECT_STREQ(fits.Get(), "-123");
    KvTest::ExactBuffer small(4);
    EXPECT_EQ(Str::Int64ToBuffer(-123, small.Get(), small.Size()), nullptr);
    EXPECT_EQ(small.Get()[0], 'x');
    EXPECT_EQ(Str::HexInt64ToBuffer(0xabc, fits.Get(), fits.Size()), fits.Get());
    EXPECT_STREQ(fits.Get(), "abc");
    EXPECT_EQ(Str::DoubleToBuffer(3.14159, fits.Get(), fits.Size()), fits.Get());
    EXPECT_STREQ(fits.Get(), "3.14");
    // "31.42" needs six bytes with its terminator, one more than the buffer has.
    EXPECT_EQ(Str::DoubleToBuffer(31.4159, fits.Get(), fits.Size()), nullptr);
    EXPECT_EQ(Str::HexInt64ToBuffer(1, nullptr, 10), nullptr);
}
