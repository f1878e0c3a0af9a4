// HTTP date texts. Dates come from peers, so each form's fixed length is
// checked before any field of it is read.
#include "core/string/HttpDate.h"

#include <strings.h>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/string/Printf.h"

namespace Korvanta::String {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Field offsets of one form, counted from its start.
struct Layout {
    size_t day;
    size_t month;
    size_t year;
    size_t time;
    size_t length;  // characters the form needs, up to the end of its last field
};

// "Sun, 06 Nov 1994 08:49:37 GMT": fields end with the seconds at 25.
constexpr Layout kRfc1123{5, 8, 12, 17, 25};
// "Sun Nov  6 08:49:37 1994".
constexpr Layout kAsctime{8, 4, 20, 11, 24};
// ", 06-Nov-94 08:49:37 GMT", counted from the comma; exactly this long.
constexpr Layout kRfc850{2, 5, 9, 12, 24};

// Years far outside the calendar are no HTTP date and would overflow the
// calendar arithmetic.
constexpr int kLatestYear = 9999;

int MonthNumber(const char* text) {
    for (int i = 0; i < 12; ++i) {
        if (strncasecmp(text, kMonths[i], 3) == 0) {
            return i + 1;
        }
    }
    return -1;
}

Time::Timestamp ReadFields(const char* base, const Layout& layout) {
    Time::Fields fields{};
    fields.day = std::atoi(base + layout.day);
    fields.month = MonthNumber(base + layout.month);
    const char* yearText = base + layout.year;
    int year = std::atoi(yearText);
    if (!std::isdigit(static_cast<unsigned char>(yearText[2]))) {
        year += year > 68 ? 1900 : 2000;
    }
    if (year < 0 || year > kLatestYear) {
        return 0;
    }
    fields.year = year;
    fields.hour = std::atoi(base + layout.time);
    fields.minute = std::atoi(base + layout.time + 3);
    fields.second = std::atoi(base + layout.time + 6);
    return Time::Make(fields);
}

}  // namespace

void FormatHttpDate(Time::Timestamp time, char* buffer, size_t size) {
    Time::Fields f{};
    Time::Split(time, &f);
    SNPrintf(buffer, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[f.weekday % 7], f.day,
             kMonths[(f.month - 1) % 12], f.year, f.hour, f.minute, f.second);
}

Time::Timestamp ParseHttpDate(const char* text) {
    if (!text) {
        return 0;
    }
    const size_t length = std::strlen(text);
    if (length < 4) {
        return 0;
    }
    if (text[3] == ',') {
        return length < kRfc1123.length ? 0 : ReadFields(text, kRfc1123);
    }
    if (text[3] == ' ') {
        return length < kAsctime.length ? 0 : ReadFields(text, kAsctime);
    }
    const char* comma = std::strchr(text, ',');
    if (!comma || std::strlen(comma) != kRfc850.length) {
        return 0;
    }
    return ReadFields(comma, kRfc850);
}

}  // namespace Korvanta::String
