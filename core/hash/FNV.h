// Korvanta::Hash FNV: FNV-1 and FNV-1a in 32 and 64 bits with the
// published primes and offset bases, seeded, no-case and text forms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Hash {

constexpr uint32_t kFNV32Prime = 16777619u;
constexpr uint32_t kFNV32OffsetBasis = 2166136261u;
constexpr uint64_t kFNV64Prime = 1099511628211ull;
constexpr uint64_t kFNV64OffsetBasis = 14695981039346656037ull;

// FNV-1: multiply, then exclusive-or the byte.
uint32_t FNV1_32(const void* data, size_t length, uint32_t start);
// FNV-1a: exclusive-or the byte, then multiply.
uint32_t FNV1a32Seeded(const void* data, size_t length, uint32_t start);
uint64_t FNV1a64Seeded(const void* data, size_t length, uint64_t start);
uint32_t FNV1a32(const void* data, size_t length);
uint64_t FNV1a64(const void* data, size_t length);
// FNV-1a from the offset basis over the bytes with 'a'-'z' read as 'A'-'Z'.
uint32_t FNV1a32NoCase(const void* data, size_t length);
uint64_t FNV1a64NoCase(const void* data, size_t length);

// Text forms: the text's bytes without the terminator; null reads as "".
uint32_t FNV1a32String(const char* text);
uint32_t FNV1a32SeededString(const char* text, uint32_t start);
uint32_t FNV1_32String(const char* text, uint32_t start);
uint64_t FNV1a64String(const char* text);
uint64_t FNV1a64SeededString(const char* text, uint64_t start);
uint32_t FNV1a32NoCaseString(const char* text);
uint64_t FNV1a64NoCaseString(const char* text);

}  // namespace Korvanta::Hash
