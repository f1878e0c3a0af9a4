// Block entries by index: copies out of the classic vector or assembled from
// the extended tables, the few fields that are changed in place, and the
// writable-archive test.
#include "archive/tables/BlockEntries.h"

#include <cstring>

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveLock.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/tables/InitializeTables.h"
#include "archive/tables/TableHooks.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace {

// The extended tables serve while the classic block vector is empty and an
// extended block table exists.
const ExtendedTableHooks* ExtendedServing(const ArchiveRecord* record) {
    // A classic vector with any entry wins outright: an index past its end is then out of range
    // and is not looked up in the extended tables.
    if (!record->m_blocks.empty() || !record->m_blockEntryTable) {
        return nullptr;
    }
    // May be null when no hooks are present, so callers test the result before using it.
    return GetExtendedTableHooks();
}

}  // namespace

BlockEntry GetBlockEntryByIndex(const ArchiveRecord* record, uint32_t index) {
    BlockEntry entry{};
    if (index < record->m_blocks.size()) {
        return record->m_blocks[index];
    }
    if (const ExtendedTableHooks* extended = ExtendedServing(record)) {
        // A failed read may have filled part of the entry, so it is zeroed again and shows no
        // half-read fields.
        if (!extended->m_readBlockEntry(record, index, &entry)) {
            entry = BlockEntry{};
        }
    }
    return entry;
}

void StoreBlockEntry(ArchiveRecord* record, uint32_t index, const BlockEntry& entry) {
    // While the extended tables serve, the classic vector is empty, so this test fails for every
    // index and the store is dropped.
    if (index < record->m_blocks.size()) {
        record->m_blocks[index] = entry;
    }
}

void SetBlockEntryMD5(ArchiveRecord* record, uint32_t index, const uint8_t md5[16]) {
    if (index < record->m_blocks.size()) {
        std::memcpy(record->m_blocks[index].m_md5, md5, sizeof record->m_blocks[index].m_md5);
    } else if (const ExtendedTableHooks* extended = ExtendedServing(record)) {
        // Without this flag there is no MD5 column to write, and the digest is dropped silently.
        if (record->m_flags & kOpenKeepMD5) {
            extended->m_setBlockEntryMD5(record, index, md5);
        }
    }
}

bool GetSignatureFlag(const ArchiveRecord* record, uint32_t index) {
    if (index < record->m_blocks.size()) {
        return record->m_blocks[index].m_signatureFlag != 0;
    }
    const ExtendedTableHooks* extended = ExtendedServing(record);
    // The flag is tested before the hook is called, so the bit array is consulted only for
    // archives opened with one.
    return extended != nullptr && (record->m_flags & kOpenSignatureBits) != 0 &&
           extended->m_getSignatureBit(record, index);
}

void SetSignatureFlag(ArchiveRecord* record, uint32_t index, bool value) {
    if (index < record->m_blocks.size()) {
        record->m_blocks[index].m_signatureFlag = value ? 1 : 0;
    } else if (const ExtendedTableHooks* extended = ExtendedServing(record)) {
        if (record->m_flags & kOpenSignatureBits) {
            extended->m_setSignatureBit(record, index, value);
        }
    }
}

void ClearAllSignatureFlags() {
    ArchiveHandle handles[kArchiveSlotCount];
    // The handles are a snapshot taken before any archive is locked. An archive may go away in
    // between, which is why each record is tested for null below.
    const uint32_t count = ListOpenArchives(handles, kArchiveSlotCount);
    for (uint32_t i = 0; i < count; ++i) {
        ArchiveLock lock(ArchiveHandleLow(handles[i]), ArchiveHandleHigh(handles[i]));
        ArchiveRecord* record = lock.Record();
        // A view is skipped because InitializeTables loads the tables into its parent, not into
        // the view.
        if (record == nullptr || record->m_parent != kNullArchiveHandle) {
            continue;
        }
        // Must come before the count is taken. The result can be ignored: a failed load leaves no
        // blocks and a header count of 0, so the loop below does nothing.
        InitializeTables(record);
        // Loading extended tables empties the classic vector but leaves the header's count, so
        // that count bounds the loop there.
        const uint32_t blocks = record->m_blocks.empty() ? record->m_header.m_blockTableEntries
                                                         : uint32_t(record->m_blocks.size());
        for (uint32_t index = 0; index < blocks; ++index) {
            SetSignatureFlag(record, index, false);
        }
    }
}

bool IsArchiveWritableUnmodified(const ArchiveRecord* record) {
    const FileRecord* file = record->m_file != nullptr ? record->m_file->m_record : nullptr;
    // The null tests come first because the name is read through the file record. An empty name
    // counts as no name.
    return file != nullptr && file->m_name != nullptr && file->m_name[0] != '\0' &&
           record->m_pendingCommit == nullptr && (record->m_flags & kOpenWritable) != 0;
}
