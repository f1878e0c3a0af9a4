// Korvanta::String UTF-8 and UTF-16: sequence lengths, validation, single
// characters, and the bulk converters with their length queries. No
// function reads past a terminator: a text that ends inside a sequence is
// treated as a sequence cut short.
#pragma once

#include <cstdint>

namespace Korvanta::String {

// A byte count or unit count of -1 means "up to the terminator".
constexpr int64_t kUnbounded = -1;

// Bytes of the sequence a lead byte starts: 1-4, or 0 for the terminator and
// bytes that cannot lead a sequence of at most 4 bytes (0x80-0xBF, 0xF8-0xFF).
int Utf8SequenceLength(uint8_t lead);

// True when the bytes up to the terminator (or the count) are well-formed
// sequences of 1-4 bytes; over-long forms and surrogate values pass. The
// count, when asked for, receives the number of code points (up to the first
// bad sequence when false). Null reads as "".
bool Utf8Validate(const char* text, int64_t byteCount, int64_t* codePoints);

// Decodes the character at the cursor and moves the cursor past it. The
// terminator yields 0 and leaves the cursor in place; a lead byte outside
// 0xC0-0xFF yields itself; a sequence whose following bytes are not all
// 0x80-0xBF yields U+FFFD, and when it is cut by the terminator the cursor
// stops on the terminator.
uint32_t Utf8DecodeNext(const char** cursor);

// Writes 1-6 bytes (RFC 2279 forms up to 0x7FFFFFFF) and a terminator into a
// buffer of at least 7 bytes; a value with the top bit set is written as
// U+FFFD. Answers the lead byte written.
constexpr int kUtf8EncodeBufferSize = 7;
uint8_t Utf8EncodeChar(char* buffer, uint32_t codePoint);

// Statuses of the converters: 0 done (output terminated), 1 or a positive
// byte length when the destination is full, -1 when the bound came before a
// terminator, -L when a sequence of L bytes was cut by the bound or the
// terminator.

// UTF-16 units the text needs, terminator included, or a negative status.
int64_t Utf8ToUtf16Length(const char* text, int64_t byteCount, int64_t* bytesRead);
// UTF-8 bytes the units need, terminator included, or -1 for a null source,
// a count of 0, or a bound reached first.
int64_t Utf16ToUtf8Length(const char16_t* units, int64_t unitCount, int64_t* unitsRead);

// UTF-8 into destination[capacity units]. Values above 0xFFFF become
// surrogate pairs, values above 0x10FFFF U+FFFD; continuation bytes are not
// checked. The counts (either may be null) receive the units written,
// terminator included, and the bytes read.
int Utf8ToUtf16(char16_t* destination, int64_t capacity, const char* source, int64_t byteCount,
                int64_t* unitsWritten, int64_t* bytesRead);

// UTF-16 into destination[size bytes]. A high surrogate followed by a low
// one combines; any other surrogate is encoded as it stands. The counts
// (either may be null) receive the bytes written, terminator included, and
// the units read.
int Utf16ToUtf8(char* destination, int64_t size, const char16_t* source, int64_t unitCount,
                int64_t* bytesWritten, int64_t* unitsRead);
// A terminated source, no counts.
int Utf16ToUtf8(char* destination, int64_t size, const char16_t* source);

}  // namespace Korvanta::String
