// The printf front ends and the "%I64" reading of stored formats.
#include "core/string/Printf.h"

#include <cstdio>
#include <cstring>

#include "core/string/ReplaceSubstring.h"

namespace Korvanta::String {

namespace {

constexpr size_t kFormatWorkSize = 2048;

}  // namespace

// The formats reaching here are either literals checked by the attribute or
// stored texts; the rewritten one is a copy of the caller's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

int VSNPrintf(char* buffer, size_t size, const char* format, va_list args) {
    if (!buffer || size == 0) {
        return 0;
    }
    if (!format) {
        buffer[0] = 0;
        return 0;
    }
    char work[kFormatWorkSize];
    const char* effective = format;
    if (std::strstr(format, "%I64")) {
        effective = ReplaceSubstring(format, work, sizeof work, "%I64", "%ll", true, false);
    }
    int result = std::vsnprintf(buffer, size, effective, args);
    buffer[size - 1] = 0;
    if (result < 0) {
        // An encoding failure may leave anything in the buffer; keep it a text.
        buffer[0] = 0;
    }
    return result;
}

int PlainVSNPrintf(char* buffer, size_t size, const char* format, va_list args) {
    if (!buffer) {
        size = 0;
    }
    if (!format) {
        if (size > 0) {
            buffer[0] = 0;
        }
        return 0;
    }
    return std::vsnprintf(buffer, size, format, args);
}

#pragma GCC diagnostic pop

int SNPrintf(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0) {
        return 0;
    }
    if (!format) {
        buffer[0] = 0;
        return 0;
    }
    va_list args;
    va_start(args, format);
    int result = VSNPrintf(buffer, size, format, args);
    va_end(args);
    return result;
}

int SPrintf1024(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = VSNPrintf(buffer, kPrintf1024Size, format, args);
    va_end(args);
    return result;
}

}  // namespace Korvanta::String
