// Number conversions to and from text.
#include "core/string/Numbers.h"

#include <cstdlib>
#include <cstring>

#include "core/string/Printf.h"

namespace Korvanta::String {

namespace {

// Converts integers and doubles to text and reads decimal and hexadecimal text back. Each output
// form has one Format helper that prints into a local array of fixed size; the string functions
// return that array as a string, and the buffer functions hand it to CopyWhole. Both kinds
// therefore give the same characters. The 22 bytes hold the longest decimal text, 20 characters
// for the smallest int64_t, and the 18 bytes hold 16 hexadecimal digits, each with its terminator.
constexpr size_t kInt64TextSize = 22;
constexpr size_t kHex64TextSize = 18;
constexpr size_t kDoubleTextSize = 100;
constexpr size_t kMeaningfulHexDigits = 16;

char* CopyWhole(const char* text, char* buffer, size_t size) {
    size_t bytes = std::strlen(text) + 1;
    // A number is copied whole or not at all, since a cut one would read as a different value:
    // "123" needs size 4.
    if (!buffer || bytes > size) {
        return nullptr;
    }
    std::memcpy(buffer, text, bytes);
    return buffer;
}

// Taking the array by reference keeps its size in the type, so sizeof gives 22 here and not the
// size of a pointer.
void FormatInt64(int64_t value, char (&out)[kInt64TextSize]) {
    SNPrintf(out, sizeof out, "%lld", static_cast<long long>(value));
}

void FormatHex64(uint64_t value, char (&out)[kHex64TextSize]) {
    SNPrintf(out, sizeof out, "%llx", static_cast<unsigned long long>(value));
}

void FormatDouble(double value, char (&out)[kDoubleTextSize]) {
    SNPrintf(out, sizeof out, "%0.2f", value);
}

}  // namespace

int AToI(const char* text) {
    return text ? std::atoi(text) : 0;
}

int AToIPtr(const char* const* holder) {
    return holder ? AToI(*holder) : 0;
}

int AToIPtr(const char* text) {
    return AToI(text);
}

long long AToLL(const char* text) {
    return text ? std::atoll(text) : 0;
}

uint32_t HexValue(uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    return 0;
}

char HexDigit(uint32_t value) {
    return "0123456789ABCDEF"[value & 0xF];
}

uint64_t HexToUInt64(const char* text) {
    if (!text) {
        return 0;
    }
    size_t length = std::strlen(text);
    // Each digit fills 4 bits, so 16 fill the result; starting at the last 16 characters gives
    // what shifting higher digits out would give.
    const char* digit = length > kMeaningfulHexDigits ? text + length - kMeaningfulHexDigits : text;
    uint64_t value = 0;
    for (; *digit; ++digit) {
        // A character that is no digit still shifts the value: "1G2" goes 0x1, 0x10, 0x102.
        value = (value << 4) | HexValue(static_cast<uint8_t>(*digit));
    }
    return value;
}

uint64_t HexToUInt64(const char* const* holder) {
    return holder ? HexToUInt64(*holder) : 0;
}

uint64_t HexToUInt64(const std::string& text) {
    // Reading through c_str ends at the first zero byte, even when the string object holds more
    // behind it.
    return HexToUInt64(text.c_str());
}

std::string Int64ToString(int64_t value) {
    char text[kInt64TextSize];
    FormatInt64(value, text);
    return text;
}

std::string Int64ToGroupedString(int64_t value) {
    char text[kInt64TextSize];
    FormatInt64(value, text);
    // Grouping works on the printed digits, so the smallest int64_t needs no negation, which would
    // overflow.
    const char* digits = text[0] == '-' ? text + 1 : text;
    size_t count = std::strlen(digits);
    std::string grouped(text, static_cast<size_t>(digits - text));
    for (size_t i = 0; i < count; ++i) {
        // A comma goes in where the digits left are a multiple of three: "1234567" gets one at i =
        // 1 and i = 4. The test i > 0 keeps "123456" from starting with one.
        if (i > 0 && (count - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

std::string HexInt64ToString(uint64_t value) {
    char text[kHex64TextSize];
    FormatHex64(value, text);
    return text;
}

std::string DoubleToString(double value) {
    char text[kDoubleTextSize];
    FormatDouble(value, text);
    return text;
}

char* Int64ToBuffer(int64_t value, char* buffer, size_t size) {
    char text[kInt64TextSize];
    FormatInt64(value, text);
    return CopyWhole(text, buffer, size);
}

char* HexInt64ToBuffer(uint64_t value, char* buffer, size_t size) {
    char text[kHex64TextSize];
    FormatHex64(value, text);
    return CopyWhole(text, buffer, size);
}

char* DoubleToBuffer(double value, char* buffer, size_t size) {
    char text[kDoubleTextSize];
    FormatDouble(value, text);
    return CopyWhole(text, buffer, size);
}

}  // namespace Korvanta::String
