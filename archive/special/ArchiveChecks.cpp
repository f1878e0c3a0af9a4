// Existence, table and signature checks; none of them changes the archive.
#include "archive/special/ArchiveChecks.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/extended/BlockEntryTable.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/records/HArcFileAccessors.h"
#include "archive/special/NameTable.h"
#include "archive/special/SignatureMap.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "archive/tables/InitializeTables.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace {

// Answers whether a name exists in an archive, whether the archive's tables are consistent, and
// whether a file's data matches its stored MD5. For the last, BeginFileSignatureCheck installs
// UpdateDigest and FinishDigest as callbacks; the caller feeds data through the first and asks the
// second once at the end. The table check and the signature lookup hold the archive's lock while
// they read the record.
void UpdateDigest(FileSignatureCheck* check, const void* data, size_t length) {
    Korvanta::Hash::MD5Update(&check->m_md5, data, length);
}

// MD5Final ends the running hash, so another comparison needs a new BeginFileSignatureCheck.
bool FinishDigest(FileSignatureCheck* check) {
    uint8_t digest[Korvanta::Hash::kMD5DigestSize];
    Korvanta::Hash::MD5Final(&check->m_md5, digest);
    return std::memcmp(digest, check->m_expected, sizeof digest) == 0;
}

// Every block lies inside the archive and no two share a byte. The writer
// places files wherever space is free (reused regions, empty files at 0),
// so positions need not rise with the index.
bool BlocksApart(const ArchiveRecord* record, uint32_t blockCount) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    spans.reserve(blockCount);
    for (uint32_t i = 0; i < blockCount; ++i) {
        const BlockEntry block = GetBlockEntryByIndex(record, i);
        if (block.m_flags & kBlockDeletionMarker) {
            continue;
        }
        uint64_t end = 0;
        uint64_t fileEnd = 0;
        // Both sums are checked for overflow, since a wrapped end would look small and pass the
        // comparison with the archive's end.
        if (__builtin_add_overflow(block.m_position, block.m_storedSize, &end) ||
            __builtin_add_overflow(uint64_t(record->m_baseOffset), end, &fileEnd) ||
            fileEnd > uint64_t(record->m_archiveEnd)) {
            return false;
        }
        // Empty blocks share no bytes, so they are left out of the overlap test, but their
        // position has still been checked above.
        if (block.m_storedSize != 0) {
            spans.emplace_back(block.m_position, end);
        }
    }
    std::sort(spans.begin(), spans.end());
    // After sorting by start, comparing neighbours is enough: if each span starts at or after the
    // end of the one before, no other pair can overlap. Spans 100 to 200 and 200 to 250 pass; a
    // second start of 199 fails.
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The local result stands in when the caller wants none. Only the returned status is changed for a
// deletion marker; lookupState stays as the lookup left it.
int32_t FileExistsInArchive(ArchiveRecord* archive, const char* name, uint32_t flags,
                            LookupResult* lookupState) {
    LookupResult local;
    BareNameHash nameHash64(name);
    const int32_t status = LookupInArchive(archive, name, nameHash64, nullptr, flags, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                           lookupState != nullptr ? lookupState : &local);
    return status == kLookupDeletionMarker ? kLookupNotFound : status;
}

bool ArcFileVerifyArchiveTables(ArchiveHandle archive) {
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
    if (record == nullptr) {
        return false;
    }
    bool ok = false;
    {
        // The inner scope ends the lock before ReleaseArchivePtr gives the record up, since the
        // guard must still be able to unlock the record's mutex.
        std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
        InitializeTables(record);
        const BlockEntryTable* bet = record->m_blockEntryTable.Get();
        // The extended block table, when present, sets the count that the hash indexes and
        // BlocksApart are checked against; otherwise the classic block list does.
        const uint32_t blockCount = bet != nullptr ? bet->m_entryCount : uint32_t(record->m_blocks.size());
        const bool hashTable = !record->m_hashes.empty() || record->m_hashEntryTable;
        ok = AreTablesLoaded(record) && hashTable && blockCount != 0;
        for (size_t i = 0; ok && i < record->m_hashes.size(); ++i) {
            const uint32_t index = record->m_hashes[i].m_blockIndex;
            // 0xFFFFFFFF passes whatever the count is; any other index must name an existing
            // block. The loop stops at the first one that does not.
            ok = index == 0xFFFFFFFFu || index < blockCount;
        }
        ok = ok && BlocksApart(record, blockCount);
        if (ok) {
            // Runs last, after the tables have passed. The list itself is not used here, just
            // whether it could be acquired.
            ok = AcquireNameList(record);
            ReleaseNameList(record);
        }
    }
    ReleaseArchivePtr(record);
    return ok;
}

bool BeginFileSignatureCheck(FileSignatureCheck* check, HArcFile* file) {
    Korvanta::Hash::MD5Init(&check->m_md5);
    check->m_update = UpdateDigest;
    check->m_finish = FinishDigest;
    // Cleared before the early return, so a reused check does not keep the signature of an earlier
    // file. The callbacks are set even when this returns false, so the caller must go by the
    // return value before trusting m_finish.
    std::memset(check->m_expected, 0, sizeof check->m_expected);
    ArchiveRecord* archive =
        file != nullptr && file->m_record != nullptr ? file->m_record->m_archive : nullptr;
    if (archive == nullptr) {
        return false;
    }
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
    return FindSignatureEntry(archive->m_signatures.Get(), HArcFileAccessors::GetFileName(file),
                              check->m_expected);
}
