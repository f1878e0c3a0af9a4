// Turning a file name into a block of one archive: in a given archive or
// over every open archive in search order, with plain disk files that
// stand in for archived ones, views' sub-directories, directory archives
// and the deletion markers of patch archives.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"

struct ArchiveRecord;

// Statuses of GetFileBlockEntry and LookupInArchive.
enum LookupStatus : int32_t {
    kLookupNotFound = 0,        // or an error
    kLookupInArchive = 1,       // handle, record and block index set
    kLookupInDirectory = 2,     // a plain file inside a directory archive: handle and record set
    kLookupOnDisk = 3,          // a plain disk file: its path in the caller's buffer
    kLookupDeletionMarker = 4,  // the entry marks the file deleted: handle and record set
};

// Lookup flags.
constexpr uint32_t kLookupDiskFirst = 0x1;        // the name as a plain file (base path for relative names)
constexpr uint32_t kLookupDiskFileName = 0x2;     // the name's last component in the base path
constexpr uint32_t kLookupNoArchives = 0x8;       // only the disk checks
constexpr uint32_t kLookupAllRecords = 0x10;      // also archives closed but referenced, or excluded
constexpr uint32_t kLookupAfterArchive = 0x1000;  // all open archives, after the given one

constexpr int32_t kLookupNameSize = 1024;  // names after a view's prefix; disk paths

// Filled by LookupInArchive, read back by GetFileBlockEntry.
struct LookupResult {
    uint8_t m_diskSearched = 0;  // the plain-disk search of a directory archive was done
    ArchiveRecord* m_record = nullptr;
    int32_t m_blockIndex = -1;
    char* m_diskPath = nullptr;  // kLookupNameSize bytes, or null
};

// The one entry point of the open, load, locality and signature calls. The
// outputs may be null and are cleared first. md5: 16 bytes, all zero (or
// null) for any content; the position (two words of a 64-bit value) must
// match unless it is negative. The block index passed in plays no part.
// The caller releases the record it receives (ReleaseArchivePtr).
int32_t GetFileBlockEntry(uint32_t handleLow, uint32_t handleHigh, const char* name, const uint8_t* md5,
                          uint32_t flags, ArchiveHandle* outHandle, ArchiveRecord** outRecord,
                          int32_t* inOutBlockIndex, char* diskPath, uint32_t positionLow,
                          uint32_t positionHigh);

// The extended name hash of a bare name, made the first time a table asks
// for it: archives with classic tables never need it, and the archives of
// one search share it.
class BareNameHash {
public:
    explicit BareNameHash(const char* name) : m_name(name) {}
    uint64_t Get();

private:
    const char* m_name;
    uint64_t m_value = 0;
    bool m_known = false;
};

// The step for one archive. nameHash64 is the extended name hash of the
// bare name; without a name, result.m_blockIndex is checked instead.
int32_t LookupInArchive(ArchiveRecord* record, const char* name, BareNameHash& nameHash64, const uint8_t* md5,
                        uint32_t flags, uint32_t positionLow, uint32_t positionHigh, LookupResult* result);

// The found block's data position, or 0x7FFFFFFFFFFFFFFF when the name is not there.
constexpr int64_t kNoBlockPosition = 0x7FFFFFFFFFFFFFFF;
int64_t GetFileBlockPosition(ArchiveRecord* record, const char* name);

// Removes a file from the classic tables (hashIndex -1: look the name up
// first), under the caller's archive lock: its names, its hash entry (left
// deleted or empty so that no probe chain is cut), the block's exists flag,
// and its data when they were the archive's last.
bool RemoveFileEntry(ArchiveRecord* record, const char* name, int64_t hashIndex);

// The signature flag of the block a name finds over all open archives;
// false when it finds none.
bool GetFileSignatureFlag(const char* name);
