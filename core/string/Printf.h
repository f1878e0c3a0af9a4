// Korvanta::String printf front ends: the one way the system formats text
// into caller buffers. Output is always terminated within the buffer and
// silently cut. Format strings written in this code use the standard forms
// ("%lld"); VSNPrintf still accepts the "%I64" forms that stored texts may
// carry and reads them as "%ll".
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Korvanta::String {

// Formats into buffer[size]; answers what vsnprintf answers (the length of
// the whole output). Every "%I64" in the format is read as "%ll"; such a
// format is cut to 2047 bytes first, any other is used whole. A null format
// leaves "" and answers 0; a null buffer or size 0 writes nothing and
// answers 0.
int VSNPrintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// VSNPrintf with arguments; a null buffer, size 0 or null format give 0.
int SNPrintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The standard way messages and names are built: VSNPrintf into a buffer of
// 1024 bytes, so the text is cut at 1023 characters.
constexpr size_t kPrintf1024Size = 1024;
int SPrintf1024(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// vsnprintf as it stands (without the "%I64" reading): a null buffer counts
// as size 0, which only measures; a null format gives "" and 0.
int PlainVSNPrintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace Korvanta::String
