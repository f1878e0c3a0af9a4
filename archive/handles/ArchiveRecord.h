// ArchiveRecord: the heap record of one open archive, known to callers only
// by its ArchiveHandle and owned by its handle-table slot; made zero-filled
// by AllocateArchiveRecord and ended by FreeArchiveRecord.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/compression/CompressionTypes.h"
#include "archive/handles/ArchiveHandle.h"
#include "archive/handles/RecordOwned.h"
#include "archive/header/ArchiveHeader.h"
#include "archive/tables/HashEntry.h"
#include "core/iostack/BlockEntry.h"
#include "core/lock/Mutex.h"

struct HArcFile;
struct HashEntryTable;
struct BlockEntryTable;
struct HashMap64;
struct AttributeState;
namespace Korvanta::Vessa {
class AuthenticationKey;
class NameList;
}  // namespace Korvanta::Vessa
namespace Korvanta::File {
struct FileHandle;
}  // namespace Korvanta::File

struct ArchiveRecord;

// The write-back of an archive's changes, run by the release that deletes the
// record; set when the archive is first modified.
using ArchiveCommit = bool (*)(ArchiveRecord* record);

using ArchiveMD5 = std::array<uint8_t, 16>;

// One entry of the archive's name table.
struct ArchiveNameEntry {
    const char* m_name;
    uint32_t m_blockIndex;  // 0xFFFFFFFF: a special name that is known but not listed
};

struct ListfileState {
    uint8_t m_complete;
    int32_t m_holders;
};

// A partly hashed file's digest state, kept until the same block is opened again.
struct SavedDigestState {
    int32_t m_blockIndex;
    RecordOwned<AttributeState> m_state;
};

constexpr size_t kArchiveNameSize = 1024;
constexpr uint32_t kDefaultArchiveSectorSize = 16384;
constexpr uint32_t kArchiveFlagWritable = 0x10;
constexpr uint32_t kDefaultChecksumFlags = 5;

// Members are destroyed in the reverse of this order, which is the order the
// record's parts must be taken down in after the destructor's own steps.
struct ArchiveRecord {
    ArchiveRecord() = default;
    ~ArchiveRecord();
    ArchiveRecord(const ArchiveRecord&) = delete;
    ArchiveRecord& operator=(const ArchiveRecord&) = delete;

    Korvanta::Lock::RecursiveMutex m_lock;  // the archive lock
    ArchiveHandle m_handle = 0;             // written by slot allocation
    HArcFile* m_file = nullptr;             // null for a directory archive
    int32_t m_priority = 0;
    int32_t m_serial = 0;
    ArchiveHandle m_parent = 0;  // the archive a view was opened on
    ArchiveHeader m_header{};
    int64_t m_baseOffset = 0;  // file offset of the archive header
    int64_t m_archiveEnd = 0;
    int64_t m_userDataPosition = 0;  // 0 when there is no user data
    uint32_t m_userDataSize = 0;
    uint32_t m_flags = 0;  // open flags; kArchiveFlagWritable
    uint32_t m_sectorSize = kDefaultArchiveSectorSize;
    uint32_t m_creationWord = 0;
    uint8_t m_compressedTables = 0;
    uint8_t m_extendedFormat = 0;
    int32_t m_rawChunkRequest = 0;
    uint8_t m_sizeFileOnCommit = 1;
    int64_t m_minimumFileSize = 0;
    char m_name[kArchiveNameSize] = {};
    // Views: the sub-directory with '\\' separators and a trailing '\\';
    // directory archives: the directory's absolute path with a trailing separator.
    std::string m_viewPrefix;
    uint32_t m_attributeFlags = 0;                   // 1 CRC32, 2 file time, 4 MD5, 8 delta bits
    RecordOwned<BlockEntryTable> m_blockEntryTable;  // null while the classic tables serve
    RecordOwned<HashEntryTable> m_hashEntryTable;
    std::vector<BlockEntry> m_blocks;
    std::vector<HashEntry> m_hashes;
    std::map<ArchiveMD5, uint32_t> m_md5Index;
    uint8_t m_md5IndexDone = 0;
    std::vector<SavedDigestState> m_digestStates;
    uint8_t m_tablesLoaded = 0;
    uint16_t m_locale = 0;
    uint8_t m_platform = 0;
    uint32_t m_checksumFlags = 0;
    std::vector<CompressionPass> m_compression;
    uint32_t m_userValue = 0;
    RecordOwned<Korvanta::Vessa::AuthenticationKey> m_authenticationKey;
    ArchiveCommit m_pendingCommit = nullptr;
    uint8_t m_changesDiscarded = 0;  // the journal rolls the changes back when the record ends
    // The journal, held open and locked from its saving until the record
    // ends, so that no open replays it while the changes are under way.
    Korvanta::File::FileHandle* m_journal = nullptr;
    std::atomic<int32_t> m_searchExclusion{0};  // searches skip the archive while positive
    RecordOwned<Korvanta::Vessa::NameList> m_nameList;
    std::vector<ArchiveNameEntry> m_names;
    ListfileState m_listfileState{};
    uint32_t m_patchMetadataLength = 0;
    RecordOwned<char> m_patchMetadata;
    uint8_t m_patchMetadataLoaded = 0;
    Korvanta::Lock::RecursiveMutex m_patchMetadataLock;
    std::multimap<std::array<uint8_t, 16>, int32_t>
        m_blockMD5Index;  // block MD5 -> block index, in block order
    uint8_t m_blockMD5IndexBuilt = 0;
    int64_t m_dataEnd = -1;  // -1 until known
    int64_t m_reservedSpace = 0;
    Korvanta::Lock::RecursiveMutex m_spaceLock;       // dataEnd, reservedSpace, freeRegions
    std::multimap<uint64_t, uint32_t> m_freeRegions;  // size -> block index of the deleted entry
    // While changes are pending: the lowest data end the session may trim
    // to (the journal keeps only the bytes from here on); -1 for none.
    int64_t m_sessionFloor = -1;
    RecordOwned<HashMap64> m_signatures;
    std::atomic<int32_t> m_openCount{0};  // opens through the API not yet closed
};

// A zero-filled record run through its constructor; null when memory is short.
ArchiveRecord* AllocateArchiveRecord();
// Runs the destructor, then frees the memory. Null is ignored.
void FreeArchiveRecord(ArchiveRecord* record);
