// Symbols of 32-bit Mach-O images, thin in either byte order or universal: a
// pure parser over a byte buffer that checks every offset, count and name
// before it reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/symbols/SymbolTable.h"

namespace Korvanta::Sys {

// The slice of a universal file whose big-endian fat_arch entry {cputype,
// cpusubtype, offset, size, align} names the CPU type and subtype; null when
// none does or its bytes lie outside the file.
const uint8_t* FindFatArchSlice(const uint8_t* file, size_t size, int32_t cpuType, int32_t cpuSubtype,
                                size_t* sliceSize);

}  // namespace Korvanta::Sys

namespace System_StackCrawl {

// Magic words as a little-endian 32-bit read of the first four bytes.
constexpr uint32_t kMachOMagic = 0xFEEDFACE;
constexpr uint32_t kMachOMagicSwapped = 0xCEFAEDFE;
constexpr uint32_t kFatMagicNative = 0xCAFEBABE;
constexpr uint32_t kFatMagicBigEndian = 0xBEBAFECA;

// The image inside a file: a thin image as it is, or the universal file's
// slice for the CPU type and subtype (entries big-endian or native by the
// magic); null when nothing matches.
const uint8_t* FindMachOSlice(const uint8_t* file, size_t size, int32_t cpuType, int32_t cpuSubtype,
                              size_t* sliceSize);

// Adds to the table the symbols of the image's segment of that name that is
// mapped at segmentStart: N_FUN stabs and section symbols inside the
// segment, then its closing entry. True when the segment and the symbol table
// were found (and the entries added). The image's CPU type and subtype must
// equal the ones asked for.
bool LoadImageSymbols(SymbolTable& table, const uint8_t* image, size_t size, uint64_t segmentStart,
                      const char* segmentName, int32_t cpuType, int32_t cpuSubtype);
// The same for an image of the other byte order.
bool LoadImageSymbolsSwapped(SymbolTable& table, const uint8_t* image, size_t size, uint64_t segmentStart,
                             const char* segmentName, int32_t cpuType, int32_t cpuSubtype);
// Picks one of the two by the image's magic; false for anything else.
bool LoadImageSymbolsAny(SymbolTable& table, const uint8_t* image, size_t size, uint64_t segmentStart,
                         const char* segmentName, int32_t cpuType, int32_t cpuSubtype);

}  // namespace System_StackCrawl
