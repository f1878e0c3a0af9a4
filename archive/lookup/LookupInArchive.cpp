// The lookup in one archive: disk stand-ins for views and directory
// archives, then the extended hash table when it serves, else the classic
// one, and the checks the found block must pass.
#include <cstring>

#include "archive/extended/ExtendedHashSearch.h"
#include "archive/extended/ExtendedNameHash.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/DiskStandIns.h"
#include "archive/lookup/FileLookup.h"
#include "archive/lookup/HashEntrySearch.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "archive/tables/InitializeTables.h"
#include "core/string/Copy.h"

namespace {

// The record whose tables answer for this one: a view's parent, taken
// through the handle table so that a slot reused by another archive is
// never read. Holds a reference while it lives.
class TableOwner {
public:
    explicit TableOwner(ArchiveRecord* record) {
        if (record->m_parent == kNullArchiveHandle) {
            m_owner = record;
        } else {
            m_parent =
                GetArchivePtr(ArchiveHandleLow(record->m_parent), ArchiveHandleHigh(record->m_parent), true);
            m_owner = m_parent;
        }
    }
    ~TableOwner() { ReleaseArchivePtrIfAny(m_parent); }
    TableOwner(const TableOwner&) = delete;
    TableOwner& operator=(const TableOwner&) = delete;

    ArchiveRecord* Get() const { return m_owner; }

private:
    ArchiveRecord* m_owner = nullptr;
    ArchiveRecord* m_parent = nullptr;
};

bool IsAnyContent(const uint8_t* md5) {
    if (md5 == nullptr) {
        return true;
    }
    for (int i = 0; i < 16; ++i) {
        if (md5[i] != 0) {
            return false;
        }
    }
    return true;
}

// Disk files in place of archived ones. Answers a status, or -1 to go on
// to the archive's tables.
int32_t LookUpOnDisk(ArchiveRecord* record, const char* name, const char* fullName, bool prefixed,
                     uint32_t flags, LookupResult* result) {
    char scratch[kLookupNameSize];
    char* path = result->m_diskPath != nullptr ? result->m_diskPath : scratch;
    if (record->m_file != nullptr) {
        if (prefixed && (flags & kLookupDiskFirst) &&
            DiskStandIns::ResolveName(fullName, path, kLookupNameSize) && DiskStandIns::Exists(path)) {
            return kLookupOnDisk;
        }
        return -1;
    }
    // A directory archive: its prefix is the folder.
    if (result->m_diskSearched && !prefixed) {
        return kLookupNotFound;
    }
    if (DiskStandIns::ResolveInDirectory(record->m_viewPrefix.c_str(), name, path, kLookupNameSize) &&
        DiskStandIns::Exists(path)) {
        result->m_record = record;
        return kLookupInDirectory;
    }
    if (!prefixed) {
        result->m_diskSearched = 1;
    }
    return kLookupNotFound;
}

int32_t FindBlock(ArchiveRecord* owner, const char* fullName, bool prefixed, BareNameHash& nameHash64) {
    InitializeTables(owner);
    if (owner->m_hashes.empty() && owner->m_hashEntryTable) {
        const uint64_t hash = prefixed ? HashFileNameJenkins(fullName) : nameHash64.Get();
        return FindInHashEntryTable(owner->m_hashEntryTable.Get(), hash, owner->m_blockEntryTable.Get());
    }
    const int64_t hashIndex = FindHashEntry(owner, fullName, true);
    if (hashIndex < 0) {
        return -1;
    }
    const uint32_t blockIndex = owner->m_hashes[size_t(hashIndex)].m_blockIndex;
    return blockIndex <= INT32_MAX ? int32_t(blockIndex) : -1;
}

}  // namespace

uint64_t BareNameHash::Get() {
    if (!m_known) {
        m_value = HashFileNameJenkins(m_name);
        m_known = true;
    }
    return m_value;
}

int32_t LookupInArchive(ArchiveRecord* record, const char* name, BareNameHash& nameHash64, const uint8_t* md5,
                        uint32_t flags, uint32_t positionLow, uint32_t positionHigh, LookupResult* result) {
    if (record == nullptr || result == nullptr) {
        return kLookupNotFound;
    }
    if (!(flags & kLookupAllRecords) &&
        (record->m_openCount.load() <= 0 || record->m_searchExclusion.load() > 0)) {
        return kLookupNotFound;
    }
    int32_t blockIndex = result->m_blockIndex;
    TableOwner owner(record);
    if (name != nullptr && blockIndex == -1) {
        // The bare name serves as it is unless a prefix or the bound changes it.
        const bool prefixed = !record->m_viewPrefix.empty();
        char bounded[kLookupNameSize];
        const char* fullName = name;
        if (prefixed || std::strlen(name) >= sizeof bounded) {
            Korvanta::String::Copy(bounded, record->m_viewPrefix.c_str(), sizeof bounded);
            Korvanta::String::Append(bounded, name, sizeof bounded);
            fullName = bounded;
        }
        const int32_t diskStatus = LookUpOnDisk(record, name, fullName, prefixed, flags, result);
        if (diskStatus >= 0) {
            return diskStatus;
        }
        if (owner.Get() == nullptr) {
            return kLookupNotFound;
        }
        blockIndex = FindBlock(owner.Get(), fullName, prefixed, nameHash64);
    }
    if (blockIndex < 0 || owner.Get() == nullptr) {
        return kLookupNotFound;
    }
    const BlockEntry entry = GetBlockEntryByIndex(owner.Get(), uint32_t(blockIndex));
    const bool anyPosition = int32_t(positionHigh) < 0;
    const uint64_t position = uint64_t(positionHigh) << 32 | positionLow;
    if ((!IsAnyContent(md5) && std::memcmp(md5, entry.m_md5, sizeof entry.m_md5) != 0) ||
        !(entry.m_flags & kBlockExists) || (!anyPosition && position != entry.m_position)) {
        result->m_blockIndex = -1;
        return kLookupNotFound;
    }
    result->m_record = owner.Get();
    result->m_blockIndex = blockIndex;
    return (entry.m_flags & kBlockDeletionMarker) ? kLookupDeletionMarker : kLookupInArchive;
}
