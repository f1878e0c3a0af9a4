// GetFileBlockEntry: the disk checks the flags ask for, then the given
// archive or every open archive in search order (higher priority first,
// then the most recently opened), stopping at the first that answers.
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveLock.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/DiskStandIns.h"
#include "archive/lookup/FileLookup.h"

namespace {

// Holds the given archive's lock for the call when it is writable.
class WritableLock {
public:
    explicit WritableLock(ArchiveRecord* record)
        : m_record(record != nullptr && (record->m_flags & kArchiveFlagWritable) ? record : nullptr) {
        if (m_record != nullptr) {
            m_record->m_lock.lock();
        }
    }
    ~WritableLock() {
        if (m_record != nullptr) {
            m_record->m_lock.unlock();
        }
    }
    WritableLock(const WritableLock&) = delete;
    WritableLock& operator=(const WritableLock&) = delete;

private:
    ArchiveRecord* m_record;
};

// Both tries write into the same buffer, the last component before the full name: on a hit it
// holds the path that exists, on a miss perhaps the last one tried.
bool FoundOnDisk(const char* name, uint32_t flags, char* diskPath) {
    char scratch[kLookupNameSize];
    char* path = diskPath != nullptr ? diskPath : scratch;
    if ((flags & kLookupDiskFileName) && DiskStandIns::ResolveFileName(name, path, kLookupNameSize) &&
        DiskStandIns::Exists(path)) {
        return true;
    }
    return (flags & kLookupDiskFirst) && DiskStandIns::ResolveName(name, path, kLookupNameSize) &&
           DiskStandIns::Exists(path);
}

}  // namespace

int32_t GetFileBlockEntry(uint32_t handleLow, uint32_t handleHigh, const char* name, const uint8_t* md5,
                          uint32_t flags, ArchiveHandle* outHandle, ArchiveRecord** outRecord,
                          int32_t* inOutBlockIndex, char* diskPath, uint32_t positionLow,
                          uint32_t positionHigh) {
    if (outHandle != nullptr) {
        *outHandle = kNullArchiveHandle;
    }
    if (outRecord != nullptr) {
        *outRecord = nullptr;
    }
    if (inOutBlockIndex != nullptr) {
        *inOutBlockIndex = -1;
    }
    const ArchiveHandle given = MakeArchiveHandle(handleLow, handleHigh);
    ArchiveLock reference(handleLow, handleHigh, false);
    ArchiveRecord* record = reference.Record();
    // A null handle asks for a search of the open archives. A handle that is given but does not
    // resolve is an error and must not widen into that search.
    if (given != kNullArchiveHandle && record == nullptr) {
        Korvanta::Vessa::PushError(0, "%s - Null archive handle", "GetFileBlockEntry");
        return kLookupNotFound;
    }
    // Declared after the reference so that it is destroyed first: the record is unlocked while it
    // is still referenced.
    WritableLock lock(record);

    // One result serves all archives of the search. Its block index must be -1 for a name to be
    // looked up, and LookupInArchive puts it back to -1 when it turns a block down.
    LookupResult result;
    result.m_diskPath = diskPath;
    int32_t status = kLookupNotFound;
    if (flags & (kLookupDiskFirst | kLookupDiskFileName)) {
        // Tells directory archives without a prefix that the plain disk was already searched, so
        // they answer not found at once.
        result.m_diskSearched = 1;
        status = FoundOnDisk(name, flags, diskPath) ? kLookupOnDisk : kLookupNotFound;
    }
    ArchiveHandle foundHandle = kNullArchiveHandle;
    if (!(flags & kLookupNoArchives) && status != kLookupOnDisk) {
        BareNameHash nameHash64(name);
        if (record == nullptr || (flags & kLookupAfterArchive)) {
            ArchiveHandle handles[kArchiveSlotCount];
            const uint32_t count = ListOpenArchives(handles, kArchiveSlotCount);
            uint32_t first = 0;
            if (flags & kLookupAfterArchive) {
                // Only the archives behind the given one; none when it is not listed.
                first = count;
                for (uint32_t i = 0; i < count; ++i) {
                    if (handles[i] == given) {
                        // With the given archive at index 2 of 5 listed ones, the search covers
                        // indexes 3 and 4.
                        first = i + 1;
                        break;
                    }
                }
            }
            for (uint32_t i = first; i < count && status == kLookupNotFound; ++i) {
                // An archive may close after the list was made; its record is then null, which
                // LookupInArchive answers with not found.
                ArchiveLock listed(ArchiveHandleLow(handles[i]), ArchiveHandleHigh(handles[i]), false);
                status = LookupInArchive(listed.Record(), name, nameHash64, md5, flags, positionLow,
                                         positionHigh, &result);
                // Any answer ends the loop, a deletion marker too, so a marker in an earlier
                // archive hides a file of that name in the later ones.
                if (status != kLookupNotFound) {
                    foundHandle = handles[i];
                    // Taken while the listed reference still holds the record.
                    if (outRecord != nullptr && status != kLookupOnDisk && result.m_record != nullptr) {
                        AddArchiveRef(result.m_record);
                    }
                }
            }
        } else {
            status =
                LookupInArchive(record, name, nameHash64, md5, flags, positionLow, positionHigh, &result);
            foundHandle = given;
            if (outRecord != nullptr && status != kLookupNotFound && status != kLookupOnDisk &&
                result.m_record != nullptr) {
                // Found in the given archive itself: the caller keeps the
                // reference taken for the lookup instead of a second one.
                if (result.m_record != record || reference.TakeReference() == nullptr) {
                    // A block found through a view belongs to the parent's record, so the
                    // reference held on the view cannot serve and the parent gets its own. The
                    // same happens when the lookup's reference could not be handed over.
                    AddArchiveRef(result.m_record);
                }
            }
        }
    }
    // Other statuses leave the handle, record and index as cleared on entry. Only a block found in
    // an archive reports an index; a deletion marker or a directory file keeps -1.
    if (status == kLookupInArchive || status == kLookupInDirectory || status == kLookupDeletionMarker) {
        if (outRecord != nullptr) {
            *outRecord = result.m_record;
        }
        if (outHandle != nullptr) {
            *outHandle = foundHandle;
        }
        if (status == kLookupInArchive && inOutBlockIndex != nullptr) {
            *inOutBlockIndex = result.m_blockIndex;
        }
    }
    return status;
}
