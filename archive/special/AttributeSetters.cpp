// The single-attribute setters, shared by the "(attributes)" reader: each
// value lands where the archive's tables keep it, or nowhere.
#include "archive/extended/BlockEntryTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/special/Attributes.h"

namespace {

// Stores a single time, CRC-32 or delta value for one block. Each setter first asks whether the
// record has an extended block table and then writes to its column, or else to the classic entry.
// Block numbers outside the target are ignored without an error.
BlockEntry* ClassicEntry(ArchiveRecord* record, uint32_t block) {
    return block < record->m_blocks.size() ? &record->m_blocks[block] : nullptr;
}

// Null also when the archive's flags do not keep the column. The setters have already chosen the
// extended side by then, so the value is dropped and not written to a classic entry.
BlockEntryTable* ExtendedColumns(ArchiveRecord* record, uint32_t flag) {
    BlockEntryTable* bet = record->m_blockEntryTable.Get();
    return bet != nullptr && (record->m_flags & flag) != 0 ? bet : nullptr;
}

}  // namespace

void SetFileTimeAttribute(ArchiveRecord* record, uint32_t block, uint32_t timeLow, uint32_t timeHigh) {
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    const uint64_t time = (uint64_t(timeHigh) << 32) | timeLow;
    if (record->m_blockEntryTable) {
        BlockEntryTable* bet = ExtendedColumns(record, kOpenKeepFileTime);
        if (bet != nullptr && block < bet->m_fileTimes.size()) {
            bet->m_fileTimes[block] = time;
        }
    } else if (BlockEntry* entry = ClassicEntry(record, block)) {
        entry->m_fileTime = time;
    }
}

void SetFileCRCAttribute(ArchiveRecord* record, uint32_t block, uint32_t crc) {
    if (record->m_blockEntryTable) {
        BlockEntryTable* bet = ExtendedColumns(record, kOpenKeepCRC32);
        if (bet != nullptr && block < bet->m_crc32s.size()) {
            bet->m_crc32s[block] = crc;
        }
    } else if (BlockEntry* entry = ClassicEntry(record, block)) {
        entry->m_crc32 = crc;
    }
}

void SetFileDeltaAttribute(ArchiveRecord* record, uint32_t block, uint32_t flag) {
    if (record->m_blockEntryTable) {
        BlockEntryTable* bet = ExtendedColumns(record, kOpenKeepDeltaBits);
        // Eight blocks share a byte, so the bound is on block / 8. Block 10 sets mask 0x20 in byte
        // 1 and leaves its neighbours' bits as they are.
        if (bet != nullptr && flag != 0 && block / 8 < bet->m_deltaBits.size()) {
            bet->m_deltaBits[block / 8] |= uint8_t(0x80u >> (block % 8));
        }
    } else if (BlockEntry* entry = ClassicEntry(record, block)) {
        entry->m_deltaFlag = flag != 0 ? 1 : 0;
    }
}
