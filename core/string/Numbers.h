// Korvanta::String numbers to text and back: atoi front ends, hexadecimal
// digits and texts, decimal, grouped, hexadecimal and fixed-point texts as
// string objects or into caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Korvanta::String {

// atoi / atoll; null reads as "" (0).
int AToI(const char* text);
// atoi of the text a pointer holds; 0 when the holder or the text is null.
int AToIPtr(const char* const* holder);
// The same as AToI, for callers that name it so.
int AToIPtr(const char* text);
long long AToLL(const char* text);

// '0'-'9' give 0-9, 'A'-'F' and 'a'-'f' give 10-15, every other byte 0.
uint32_t HexValue(uint8_t byte);
// The upper-case digit of the low 4 bits.
char HexDigit(uint32_t value);

// The last character is the lowest digit; characters that are not
// hexadecimal digits count 0 but keep their place. Only the last 16
// characters are read (higher digits would not fit); "" gives 0, as do
// null texts and holders.
uint64_t HexToUInt64(const char* text);
uint64_t HexToUInt64(const char* const* holder);
uint64_t HexToUInt64(const std::string& text);

// "%lld".
std::string Int64ToString(int64_t value);
// "%lld" with "," before every group of three digits counted from the
// right, never directly after the sign: -1234567 gives "-1,234,567".
std::string Int64ToGroupedString(int64_t value);
// "%llx" (lower-case digits).
std::string HexInt64ToString(uint64_t value);
// "%0.2f".
std::string DoubleToString(double value);

// The same texts copied with their terminator into buffer[size] when they
// fit; the buffer, else null (and nothing written).
char* Int64ToBuffer(int64_t value, char* buffer, size_t size);
char* HexInt64ToBuffer(uint64_t value, char* buffer, size_t size);
char* DoubleToBuffer(double value, char* buffer, size_t size);

}  // namespace Korvanta::String
