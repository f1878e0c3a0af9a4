// Symbol lookup: code addresses of the running process turned into demangled
// names without debug information, each image segment's symbols loaded on the
// first miss. Every lookup holds the lookup lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_StackCrawl {

// symbol and symbolSize are required (nothing happens without them); offset,
// file (with fileSize) and line are optional. On return symbol holds the
// demangled name, or "" when none was found, and offset the distance from the
// symbol's start. File and line stay empty: nothing starts the file-and-line
// process here.
void SymbolicateAddress(uint64_t address, char* symbol, size_t symbolSize, uint32_t* offset, char* file,
                        size_t fileSize, int32_t* line);

// True when the process-wide table has a named entry at or below the
// address: out = "%s + %llu" with its (mangled) name and the distance.
bool LookupSymbol(uint64_t address, char* out, size_t size);

// The ELF header of the loaded image one of whose segments holds the
// address, with that image's path, the segment's name and start; null (and
// empty texts and 0) when none does.
const void* FindImageForAddress(uint64_t address, char* imagePath, size_t imagePathSize, char* segmentName,
                                size_t segmentNameSize, uint64_t* segmentStart);

// Reads a file-and-line answer: the text between the first '(' and the
// following ':' is the file (bounded by fileSize), the digits after the ':'
// up to the ')' the line. False when the answer has no such part.
bool ParseFileAndLine(const char* answer, char* file, size_t fileSize, int32_t* line);

}  // namespace System_StackCrawl

namespace Korvanta::Debug {

// The same as System_StackCrawl::SymbolicateAddress.
void SymbolicateAddress(uint64_t address, char* symbol, size_t symbolSize, uint32_t* offset, char* file,
                        size_t fileSize, int32_t* line);

}  // namespace Korvanta::Debug
