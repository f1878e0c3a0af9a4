// Korvanta::Memory: allocation with a zero-fill flag and a caller's source
// position and tag, freeing, overlap-safe copying, comparing and filling, and
// the overflow-checked size arithmetic every allocating caller uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Memory {

constexpr uint32_t kZeroFill = 1;  // Allocate flag bit 0

// Flags bit 0 asks for zero-filled memory. The source position and tag are
// accepted for callers' bookkeeping and otherwise ignored. Null on failure.
void* Allocate(size_t size, uint32_t flags, const char* file, int line, const char* tag);
void* Allocate(size_t size, uint32_t flags);
void* Allocate(size_t size);
void* Allocate(void* context, size_t size, uint32_t flags, const char* file, int line, const char* tag);
void* Reallocate(void* block, size_t size);

void* Malloc(size_t size, const char* file, int line);
// Null when count x size does not fit a size_t.
void* Calloc(size_t count, size_t size, const char* file, int line);

// Null is ignored.
void Free(void* block);
// Frees the block unless null; always true.
bool FreeBlock(void* block);

// memmove when the ranges overlap, memcpy otherwise.
void* Copy(void* destination, const void* source, size_t length);
int Compare(const void* a, const void* b, size_t length);
// Argument order buffer, length, value; the value's low 8 bits are used.
void* Fill(void* buffer, size_t length, int value);

// Overflow-checked size arithmetic: false (and *out untouched) when the
// result does not fit.
inline bool CheckedMul(size_t a, size_t b, size_t* out) {
    size_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        return false;
    }
    *out = r;
    return true;
}

inline bool CheckedAdd(size_t a, size_t b, size_t* out) {
    size_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) {
        return false;
    }
    *out = r;
    return true;
}

}  // namespace Korvanta::Memory
