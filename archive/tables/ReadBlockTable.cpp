// The classic block table: the 16-byte stored entries are read into the
// start of the block vector's memory and widened in place, last first, so
// that no stored entry is overwritten before it is read.
#include <cstring>
#include <type_traits>

#include "archive/cipher/ArchiveCipher.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/tables/TableRead.h"

static_assert(std::is_trivially_copyable_v<BlockEntry>);
static_assert(sizeof(BlockEntry) >= kClassicEntrySize);

namespace {

uint32_t Word(const uint8_t* bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

}  // namespace

bool ReadBlockTable(ArchiveRecord* record, Korvanta::Util::HeapBuffer* scratch) {
    const ArchiveHeader& header = record->m_header;
    const uint64_t position = BlockTablePosition64(header);
    // Stored up to the hi-block table, or else up to the archive's end.
    const uint64_t end = header.m_hiBlockTablePosition != 0
                             ? header.m_hiBlockTablePosition
                             : uint64_t(record->m_archiveEnd - record->m_baseOffset);
    if (end < position || record->m_blocks.size() != header.m_blockTableEntries) {
        return false;
    }
    const ClassicTableRead read{record,
                                record->m_blocks.data(),
                                scratch,
                                end - position,
                                kClassicEntrySize * uint64_t{header.m_blockTableEntries},
                                header.m_blockTablePosition,
                                header.m_blockTablePositionHigh,
                                System_Vessa::kBlockTableKey,
                                header.m_blockTableMD5};
    if (!ReadClassicTable(read)) {
        return false;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(record->m_blocks.data());
    for (size_t i = record->m_blocks.size(); i-- > 0;) {
        const uint8_t* stored = bytes + kClassicEntrySize * i;
        BlockEntry entry{};
        entry.m_position = Word(stored, 0);
        entry.m_storedSize = Word(stored, 4);
        entry.m_fileSize = Word(stored, 8);
        entry.m_flags = Word(stored, 12);
        std::memcpy(bytes + sizeof(BlockEntry) * i, &entry, sizeof entry);
    }
    return true;
}
