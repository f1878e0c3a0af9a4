// Lengths, bounded copies and appends, duplication and pattern fills.
#include "core/string/Copy.h"

#include <cstring>

#include "core/memory/Memory.h"

namespace Korvanta::String {

// Measures, copies, appends and repeats byte ranges in caller buffers or on the heap. Length holds
// the null check that its holder overload and LengthWithTerminator build on. The Copy that takes
// the size last does the bounded write for both its other overload and Append, so the rule for
// cutting and terminating lives in one place.
size_t Length(const char* text) {
    return text ? std::strlen(text) : 0;
}

size_t Length(const char* const* holder) {
    return holder ? Length(*holder) : 0;
}

size_t LengthWithTerminator(const char* text) {
    return Length(text) + 1;
}

size_t Utf16Length(const char16_t* text) {
    if (!text) {
        return 0;
    }
    size_t count = 0;
    while (text[count] != 0) {
        ++count;
    }
    return count;
}

size_t Copy(char* destination, const char* source, size_t size) {
    if (!destination || size == 0) {
        return 0;
    }
    size_t count = 0;
    if (source) {
        // Never look beyond size - 1 bytes of the source: it need not be
        // terminated within the part we copy.
        while (count + 1 < size && source[count] != 0) {
            ++count;
        }
        std::memcpy(destination, source, count);
    }
    destination[count] = 0;
    return count;
}

void Copy(char* destination, size_t size, const char* source) {
    Copy(destination, source, size);
}

size_t Append(char* destination, const char* source, size_t size) {
    if (!destination) {
        return 0;
    }
    // Searching only size bytes keeps an unterminated destination from being read past its end;
    // size 0 finds nothing and so answers 0.
    const void* end = std::memchr(destination, 0, size);
    if (!end) {
        return size;
    }
    size_t used = static_cast<size_t>(static_cast<const char*>(end) - destination);
    if (!source) {
        return used;
    }
    // The terminator lies within size, so at least one byte is left for Copy to terminate. With
    // size 8, "abc" and source "defghi", 5 bytes remain, 4 are copied and the answer is 7.
    return used + Copy(destination + used, source, size - used);
}

char* Duplicate(const char* text) {
    if (!text) {
        return nullptr;
    }
    size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(Memory::Allocate(bytes, 0, __FILE__, __LINE__, "String::Duplicate"));
    if (copy) {
        std::memcpy(copy, text, bytes);
    }
    return copy;
}

void FillPattern(void* buffer, size_t size, const void* pattern, size_t patternSize) {
    if (!buffer || !pattern || patternSize == 0) {
        return;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    auto* in = static_cast<const unsigned char*>(pattern);
    for (size_t i = 0; i < size; ++i) {
        // The last repetition may be partial: "abc" over 8 bytes gives "abcabcab".
        out[i] = in[i % patternSize];
    }
}

}  // namespace Korvanta::String
