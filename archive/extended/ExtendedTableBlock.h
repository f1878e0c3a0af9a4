// The stored blocks of the extended tables: a 12-byte head {tag, version,
// data size}, then the body, perhaps compressed, enciphered from offset 12
// on. Read from the archive, checked and turned back into the body.
#pragma once

#include <cstdint>

#include "core/memory/Buffers.h"

struct ArchiveRecord;

constexpr uint32_t kHashEntryTableTag = 0x1A544548;   // 'H' 'E' 'T' 0x1A
constexpr uint32_t kBlockEntryTableTag = 0x1A544542;  // 'B' 'E' 'T' 0x1A
constexpr uint64_t kExtendedBlockHeadSize = 12;

// Decodes the stored block of storedSize bytes held in block, in place: the
// tag must match, the body is deciphered and, when storedSize is not its data
// size + 12, decompressed into scratch. outData then points into block or
// scratch. False for a short block, a wrong tag, a data size beyond the
// limit or a failed decompression.
bool DecodeNewFormatTable(uint8_t* block, uint64_t storedSize, Korvanta::Util::HeapBuffer* scratch,
                          uint32_t key, uint32_t tag, const uint8_t** outData, uint64_t* outLength,
                          bool* compressed);

// Reads the stored block at the archive-relative position (its MD5 checked
// when the archive has raw chunks) into buffer and decodes it. The block
// must lie inside the archive file: nothing is allocated for one that
// cannot.
bool ReadNewFormatTable(ArchiveRecord* record, Korvanta::Util::HeapBuffer* buffer,
                        Korvanta::Util::HeapBuffer* scratch, uint64_t position, uint64_t storedSize,
                        const uint8_t** outData, uint64_t* outLength, uint32_t key, uint32_t tag,
                        const uint8_t* expectedMD5, bool* compressed);
// The blocks the header names. Read the block table first: the hash table's
// second hashes live in it. The hash table's read sets compressedTables
// when it was stored compressed.
bool ReadBlockEntryTableBlock(ArchiveRecord* record, Korvanta::Util::HeapBuffer* buffer,
                              Korvanta::Util::HeapBuffer* scratch, const uint8_t** outData,
                              uint64_t* outLength);
bool ReadHashEntryTableBlock(ArchiveRecord* record, Korvanta::Util::HeapBuffer* buffer,
                             Korvanta::Util::HeapBuffer* scratch, const uint8_t** outData,
                             uint64_t* outLength);

// Both tables read and loaded into the record, block table first. False
// when either cannot be; the caller frees what was loaded and goes on with
// the classic tables.
bool LoadExtendedTables(ArchiveRecord* record);
