// Korvanta::String lengths, bounded copies and appends, duplication and
// pattern fills. Every function reads a null text as "", and every bounded
// write keeps at most size - 1 bytes and always terminates (size > 0).
#pragma once

#include <cstddef>

namespace Korvanta::String {

// strlen; 0 for null.
size_t Length(const char* text);
// The length of the text a pointer holds; 0 when the holder or the text is null.
size_t Length(const char* const* holder);
// Length + 1: the bytes the text takes with its terminator (1 for null).
size_t LengthWithTerminator(const char* text);
// Units before the 0 unit; 0 for null.
size_t Utf16Length(const char16_t* text);

// Copies at most size - 1 bytes of the source and terminates; answers the
// number of bytes copied. A null destination or size 0 writes nothing and
// answers 0. The ranges must not overlap.
size_t Copy(char* destination, const char* source, size_t size);
// The same with the size before the source, answering nothing.
void Copy(char* destination, size_t size, const char* source);

// Appends the source behind the destination's text until size - 1 bytes are
// used, terminates, and answers the resulting length. When the destination
// holds no terminator within its first size bytes it is left alone and the
// answer is size. A null source leaves the destination unchanged.
size_t Append(char* destination, const char* source, size_t size);

// A heap copy made with Korvanta::Memory::Allocate (tag "String::Duplicate");
// the caller frees it with Korvanta::Memory::Free. Null gives null, as does
// an allocation failure.
char* Duplicate(const char* text);

// Fills all size bytes of the buffer with the pattern repeated from its
// start, without a terminator. Nothing happens for an empty pattern.
void FillPattern(void* buffer, size_t size, const void* pattern, size_t patternSize);

}  // namespace Korvanta::String
