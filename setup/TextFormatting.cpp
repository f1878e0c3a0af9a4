// Formatting beside the text table: a localised format filled in, decimal
// points for German, byte sizes and durations in the table's unit words.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/string/Printf.h"
#include "setup/LocalizedStringTable.h"

namespace Bootstrapper {
namespace {

// The texts are the table's own: their one "%s" is the only conversion.
std::string FormatWithText(const std::string& format, const char* argument) {
    char buffer[Korvanta::String::kPrintf1024Size];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    Korvanta::String::SNPrintf(buffer, sizeof buffer, format.c_str(), argument);
#pragma GCC diagnostic pop
    return buffer;
}

}  // namespace

// The arguments must fit the conversions in the localised text of every language, because the
// format is known only at run time and the compiler's check of it is switched off below.
std::string LocalizeFormat(const char* key, ...) {
    const std::string format = Localize(key);
    char buffer[Korvanta::String::kPrintf1024Size];
    va_list args;
    va_start(args, key);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    Korvanta::String::VSNPrintf(buffer, sizeof buffer, format.c_str(), args);
#pragma GCC diagnostic pop
    va_end(args);
    return buffer;
}

// Replaces each point, not just a decimal one, so pass bare numbers: "1.50" becomes "1,50" in
// German. Null gives an empty string.
std::string LocalizeDecimalPoint(const char* text) {
    std::string copy = text ? text : "";
    if (LocalizedStringTable::Global().currentLocale() == kDeDE) {
        for (char& c : copy) {
            if (c == '.') {
                c = ',';
            }
        }
    }
    return copy;
}

// Returns the unit's key in the text table, not its localised word; the caller still has to pass
// it to Localize.
const char* ByteSizeUnit(uint64_t size, std::string* number) {
    static const char* const kUnits[] = {"Bytes", "Kilobytes", "Megabytes", "Gigabytes"};
    int unit = 0;
    double value = static_cast<double>(size);
    // Zero skips the division and is shown in kilobytes, as "0.00".
    if (size == 0) {
        unit = 1;
    } else {
        // 1536 becomes 1.5 Kilobytes. Gigabytes are the last unit, so larger sizes just grow in
        // number.
        while (value >= 1024.0 && unit < 3) {
            value /= 1024.0;
            ++unit;
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", value);
    const char* point = std::strchr(text, '.');
    // Keeps three digits by cutting the text: "1.50" stays, "15.00" becomes "15.0" and "150.00"
    // becomes "150". Four integer digits, as in "1023.00", are all kept.
    const size_t integerDigits = point ? static_cast<size_t>(point - text) : std::strlen(text);
    if (integerDigits >= 3) {
        text[integerDigits] = '\0';
    } else {
        text[4] = '\0';  // three digits and the point
    }
    *number = text;
    return kUnits[unit];
}

std::string FormatByteSize(uint64_t size, bool dashWhenZero) {
    if (dashWhenZero && size == 0) {
        return "--";
    }
    std::string number;
    const char* unit = ByteSizeUnit(size, &number);
    return FormatWithText(Localize(unit), LocalizeDecimalPoint(number.c_str()).c_str());
}

// Once a larger unit is shown, the smaller ones down to minutes follow even at zero: 86460 seconds
// give one day, 0 hours and 1 minute. Seconds appear only when not zero, so the text then ends in
// a space, and a duration of 0 gives an empty string.
std::string FormatDuration(uint32_t seconds) {
    const uint32_t days = seconds / 86400;
    const uint32_t hours = seconds % 86400 / 3600;
    const uint32_t minutes = seconds % 3600 / 60;
    const uint32_t secs = seconds % 60;
    std::string text;
    auto piece = [&text](uint32_t number, const char* unit, bool trailingSpace) {
        text += std::to_string(number);
        text += ' ';
        text += Localize(unit);
        if (trailingSpace) {
            text += ' ';
        }
    };
    if (days != 0) {
        piece(days, days == 1 ? "Day" : "Days", true);
    }
    if (days != 0 || hours != 0) {
        piece(hours, hours < 2 ? "Hour" : "Hours", true);
    }
    if (days != 0 || hours != 0 || minutes != 0) {
        piece(minutes, minutes < 2 ? "Minute" : "Minutes", true);
    }
    if (secs != 0) {
        piece(secs, "Seconds", false);
    }
    return text;
}

}  // namespace Bootstrapper
