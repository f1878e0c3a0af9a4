// Reading the classic tables from the archive file: verified reads of
// archive-relative ranges, one enciphered and perhaps compressed table, the
// hash and block tables, and the limits that keep hostile headers from
// asking for unbounded memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/Buffers.h"

struct ArchiveRecord;

// The most entries a classic table held in memory may have.
constexpr uint32_t kMaxClassicTableEntries = 1u << 21;
// The most bytes one verified read may ask for.
constexpr uint64_t kMaxVerifiedReadLength = UINT32_MAX;

// Reads length bytes at the archive-relative position into buffer; the range
// must lie inside the archive file. With a raw chunk size above 0 the bytes'
// MD5 must equal expectedMD5 (16 bytes), or be made to by repair on demand,
// which re-reads into the same buffer.
bool ReadVerifiedRange(ArchiveRecord* record, void* buffer, uint64_t position, uint64_t length,
                       const uint8_t* expectedMD5);

// One classic table: read into destination (expectedSize bytes of room) and
// deciphered; stored shorter than expected, it was compressed as a whole and
// goes through scratch first.
struct ClassicTableRead {
    ArchiveRecord* m_record;
    void* m_destination;
    Korvanta::Util::HeapBuffer* m_scratch;
    uint64_t m_storedSize;
    uint64_t m_expectedSize;
    uint32_t m_positionLow;
    uint16_t m_positionHigh16;
    uint32_t m_key;
    const uint8_t* m_expectedMD5;
};
bool ReadClassicTable(const ClassicTableRead& read);

// Into the record's hash vector, already sized to the header's count. Every
// reserved byte becomes 0; each block index must be empty, deleted or name
// a block of the block table. A compressed table sets compressedTables.
bool ReadHashTable(ArchiveRecord* record, Korvanta::Util::HeapBuffer* scratch);
// Into the record's block vector, already sized: the 16-byte entries with
// positions, sizes and flags; every other field 0. The hi-block words are
// added by the caller.
bool ReadBlockTable(ArchiveRecord* record, Korvanta::Util::HeapBuffer* scratch);
