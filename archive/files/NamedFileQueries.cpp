// The named-file queries over the name lookup.
#include "archive/files/NamedFileQueries.h"

#include <mutex>

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/records/SectorSizing.h"
#include "archive/special/SignatureMap.h"
#include "archive/tables/BlockEntries.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace {

// Answers questions about a named file by sending each one through a single lookup call. That call
// can hand back a counted archive record, so the queries release it before they return;
// LookupFileBlockEntry instead passes it on when the caller asks for it. Locating a file, marking
// it remote and ranking two archives build on LookupFileBlockEntry, which accepts nothing but a
// hit inside an archive. Storing a signature uses the raw lookup, because it needs the block
// index.
int32_t Lookup(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t flags,
               ArchiveHandle* found, ArchiveRecord** record, int32_t* blockIndex, int64_t position = -1) {
    // The default position of -1 becomes 0xFFFFFFFF in both halves.
    const auto word = static_cast<uint64_t>(position);
    return GetFileBlockEntry(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), name, md5, flags, found,
                             record, blockIndex, nullptr, static_cast<uint32_t>(word),
                             static_cast<uint32_t>(word >> 32));
}

}  // namespace

bool HasDeletionMarker(ArchiveHandle archive, const char* name, uint32_t lookupFlags) {
    ArchiveRecord* record = nullptr;
    const int32_t status = Lookup(archive, name, nullptr, lookupFlags, nullptr, &record, nullptr);
    ReleaseArchivePtrIfAny(record);
    return status == kLookupDeletionMarker;
}

int32_t GetFileStatus(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t lookupFlags,
                      ArchiveHandle* foundArchive, int32_t* blockIndex, int64_t position) {
    ArchiveRecord* record = nullptr;
    const int32_t status =
        Lookup(archive, name, md5, lookupFlags, foundArchive, &record, blockIndex, position);
    ReleaseArchivePtrIfAny(record);
    // Callers here can't tell a deleted name from a missing one; HasDeletionMarker makes that
    // distinction.
    return status == kLookupDeletionMarker ? kLookupNotFound : status;
}

bool LookupFileBlockEntry(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t lookupFlags,
                          ArchiveHandle* foundArchive, ArchiveRecord** outRecord, BlockEntry* entry) {
    ArchiveRecord* record = nullptr;
    int32_t blockIndex = -1;
    const int32_t status = Lookup(archive, name, md5, lookupFlags, foundArchive, &record, &blockIndex);
    // Cleared before the status is checked, so a failed lookup leaves the caller a null record.
    if (outRecord != nullptr) {
        *outRecord = nullptr;
    }
    // A file found in a directory or on disk fails here too, as it has no block entry to copy.
    if (status != kLookupInArchive) {
        ReleaseArchivePtrIfAny(record);
        return false;
    }
    if (entry != nullptr) {
        *entry = GetBlockEntryByIndex(record, static_cast<uint32_t>(blockIndex));
    }
    if (outRecord != nullptr) {
        *outRecord = record;
    } else {
        // Nobody asked for the record, so its reference ends here, after the entry was copied out
        // of it.
        ReleaseArchivePtr(record);
    }
    return true;
}

bool LocateFile(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t lookupFlags,
                FileLocation* location) {
    ArchiveHandle found = 0;
    ArchiveRecord* record = nullptr;
    BlockEntry entry{};
    if (location == nullptr ||
        !LookupFileBlockEntry(archive, name, md5, lookupFlags, &found, &record, &entry)) {
        return false;
    }
    // A caller that filled in an archive beforehand keeps it; zero is replaced by the archive
    // found.
    if (location->m_archive == 0) {
        location->m_archive = found;
    }
    location->m_block = entry;
    location->m_storage = record->m_file != nullptr && record->m_file->m_record != nullptr
                              ? record->m_file->m_record->m_fileHandle
                              : nullptr;
    ReleaseArchivePtr(record);
    return true;
}

bool MakeFileRemoteByName(ArchiveHandle archive, const char* name) {
    ArchiveRecord* record = nullptr;
    BlockEntry entry{};
    if (!LookupFileBlockEntry(archive, name, nullptr, 0, nullptr, &record, &entry)) {
        return false;
    }
    // The range starts at the archive's base offset plus the entry's position: base 512 and
    // position 4096 give 4608. An overflowing or negative sum, or a footprint that can't be
    // computed, marks nothing.
    uint64_t length = 0;
    int64_t start = 0;
    const bool placed =
        System_Vessa::StoredFootprint(entry.m_storedSize, System_Vessa::ArchiveRawChunkSize(record),
                                      &length) &&
        !__builtin_add_overflow(record->m_baseOffset, static_cast<int64_t>(entry.m_position), &start) &&
        start >= 0;
    const bool marked = placed && Korvanta::Streaming::MakeRangeRemoteByPath(
                                      record->m_name, static_cast<uint64_t>(start), length);
    ReleaseArchivePtr(record);
    return marked;
}

// True when b's archive ranks below a's: lower priority, or equal priority and a smaller serial.
// With priority 5 on both sides, serial 7 for a and 3 for b give true, and swapping the names
// gives false. A missing a gives false; a found a with b in no archive gives true.
bool CompareArchiveRanks(const char* a, const char* b) {
    ArchiveRecord* first = nullptr;
    ArchiveRecord* second = nullptr;
    if (!LookupFileBlockEntry(0, a, nullptr, 0, nullptr, &first, nullptr)) {
        return false;
    }
    bool ranksBelow = true;
    if (LookupFileBlockEntry(0, b, nullptr, 0, nullptr, &second, nullptr)) {
        ranksBelow = second->m_priority < first->m_priority ||
                     (second->m_priority == first->m_priority && second->m_serial < first->m_serial);
        ReleaseArchivePtr(second);
    }
    ReleaseArchivePtr(first);
    return ranksBelow;
}

bool SetFileSignature(const char* name, const uint8_t signature[16]) {
    ArchiveHandle found = 0;
    ArchiveRecord* record = nullptr;
    int32_t blockIndex = -1;
    const int32_t status = Lookup(0, name, nullptr, 0, &found, &record, &blockIndex);
    if (status != kLookupInArchive) {
        ReleaseArchivePtrIfAny(record);
        Korvanta::Vessa::PushError(0, "%s - GetFileBlockEntry returns %d", "SetFileSignature", status);
        return false;
    }
    bool stored = false;
    {
        // Held over both the map and the flag, so that other holders of this lock see them change
        // together.
        std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
        HashMap64* map = GetSignatureMap(record, true);
        // When the add is refused, the name's entry is deleted and the add tried once more.
        if (AddEntry(map, name, signature)) {
            stored = true;
        } else if (!DelEntry(map, name)) {
            Korvanta::Vessa::PushError(0, "%s - DelEntry fails", "SetFileSignature");
            Korvanta::Vessa::PushError(0, "%s - AddEntry fails", "SetFileSignature");
        } else if (AddEntry(map, name, signature)) {
            stored = true;
        } else {
            Korvanta::Vessa::PushError(0, "%s - AddEntry fails", "SetFileSignature");
        }
        if (stored) {
            SetSignatureFlag(record, static_cast<uint32_t>(blockIndex), true);
        }
    }
    // Comes after the lock's scope has closed, because the mutex lives in the record and this may
    // be its last reference.
    ReleaseArchivePtr(record);
    return stored;
}
