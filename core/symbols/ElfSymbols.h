// Symbols of the process's own ELF images: .symtab from the image's file when
// it has one and is the same build, else .dynsym from memory. The file parser
// checks every offset, count and name against its byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/symbols/SymbolTable.h"
#include "platform/LoadedImages.h"

namespace System_StackCrawl {

// A table of Elf64_Sym records and the string table its names index.
struct ElfSymbolSource {
    const uint8_t* m_symbols;
    size_t m_symbolsSize;  // bytes
    const char* m_strings;
    size_t m_stringsSize;
};

// Finds the SHT_SYMTAB section of a 64-bit little-endian ELF file and the
// string table it links to. machine 0 accepts any e_machine.
bool FindElfFileSymbols(const uint8_t* file, size_t size, uint16_t machine, ElfSymbolSource* source);

// The GNU build-id from the file's note program headers.
bool FindElfFileBuildId(const uint8_t* file, size_t size, uint8_t* out, size_t* outSize);

// Adds to the segment begun last in the table every defined function and
// object symbol whose run-time address (bias + value) lies in
// [segmentStart, end]; answers the number added.
size_t AddElfSymbols(SymbolTable& table, const ElfSymbolSource& source, uint64_t bias, uint64_t segmentStart,
                     uint64_t end);

// Reads the image's .dynsym from memory into the segment begun last; false
// when the image has no usable dynamic symbol table.
bool AddMemorySymbols(SymbolTable& table, const Korvanta::Platform::LoadedImage& image, uint64_t segmentStart,
                      uint64_t end);

// Loads the symbols of one segment of a loaded image and commits the segment,
// even when none were found, so that its file is read only once. True when
// symbols were read from the file or from memory. Files shorter than 4096
// bytes are ignored.
bool LoadFileSymbols(SymbolTable& table, const Korvanta::Platform::LoadedImage& image, size_t segmentIndex);

// The image files mapped so far by LoadFileSymbols (a diagnostic).
size_t CountSymbolFileReads();

}  // namespace System_StackCrawl
