// HTTP date texts: formatting, the three forms, two-digit years, and texts
// too short for the form they announce.
#include "core/string/HttpDate.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/string/ExactText.h"

namespace Str = Korvanta::String;
namespace Time = Korvanta::Time;

namespace {

// Builds the expected moment through Time::Make, so the parser is held against the library's own
// calendar conversion. The braces fill Time::Fields by position and depend on its member order.
Time::Timestamp Utc(int year, int month, int day, int hour, int minute, int second) {
    Time::Fields f{year, month, day, hour, minute, second, 0, 0, 0};
    return Time::Make(f);
}

Time::Timestamp Parse(const std::string& text) {
    KvTest::ExactText exact(text);
    return Str::ParseHttpDate(exact.Get());
}

}  // namespace

// The forms are RFC 1123, asctime with its blank-padded day, and RFC 850 with a two-digit year.
TEST(StringHttpDate, ThreeFormsGiveTheSameMoment) {
    const Time::Timestamp expected = Utc(1994, 11, 6, 8, 49, 37);
    EXPECT_EQ(Parse("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
    EXPECT_EQ(Parse("Sun Nov  6 08:49:37 1994"), expected);
    EXPECT_EQ(Parse("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
}

// Two-digit years turn over between 68 and 69: 68 reads as 2068 and 69 as 1969. 1 January 1969 was
// a Wednesday, so the name "Thursday" shows that the weekday is not checked against the date.
TEST(StringHttpDate, TwoDigitYearsAndMonthNames) {
    EXPECT_EQ(Parse("Thursday, 01-Jan-69 00:00:00 GMT"), Utc(1969, 1, 1, 0, 0, 0));
    EXPECT_EQ(Parse("Sunday, 01-Jan-68 00:00:00 GMT"), Utc(2068, 1, 1, 0, 0, 0));
    EXPECT_EQ(Parse("Sat, 31 dec 2011 23:59:59 GMT"), Utc(2011, 12, 31, 23, 59, 59));
}

// Zero reports failure but is also the valid moment 2000-01-01 00:00:00, so a caller cannot tell
// the two apart. The huge negative year is the lowest 32-bit integer, an edge for calendar
// arithmetic.
TEST(StringHttpDate, MalformedTextsGiveZero) {
    const char* texts[] = {
        "",
        "Sun",
        "Sun,",
        "Sun, 06 Nov 1994",          // RFC 1123 cut before the time
        "Sun, 06 Nov 1994 08:49:3",  // one character short
        "Sun Nov  6 08:49:37 19",    // asctime cut inside the year
        "Sun N",
        "Sunday, 06-Nov-94 08:49:37",  // RFC 850 without " GMT"
        "Sunday 06-Nov-94 08:49:37 GMT",
        "Sunday, 06-Nov-94 08:49:37 GMT ",
        "Sun, 06 Nov -2147483648 08:49:37 GMT",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Parse(text), 0);
    }
    EXPECT_EQ(Str::ParseHttpDate(nullptr), 0);
}

TEST(StringHttpDate, FormatsRfc1123) {
    char out[64];
    Str::FormatHttpDate(Utc(1994, 11, 6, 8, 49, 37), out, sizeof out);
    EXPECT_STREQ(out, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(Parse(out), Utc(1994, 11, 6, 8, 49, 37));
    Str::FormatHttpDate(0, out, sizeof out);
    EXPECT_STREQ(out, "Sat, 01 Jan 2000 00:00:00 GMT");
    // Eight bytes hold seven characters and the terminator, so the text is cut after "Sat, 01".
    KvTest::ExactBuffer small(8);
    Str::FormatHttpDate(0, small.Get(), small.Size());
    EXPECT_STREQ(small.Get(), "Sat, 01");
}
