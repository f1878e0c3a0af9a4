// ArcFileCreateFile and ArcFileWriteFile: a new name in the archive's hash
// table, its block entry and reservation, and the write handle whose stack
// compresses and places the data; plain disk files for flag 0x2. Also the
// delete marker and the file time, the other small changes of an entry.
#include <cstring>
#include <mutex>

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLock.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/lookup/HashEntrySearch.h"
#include "archive/open/OpenHooks.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/records/SectorSizing.h"
#include "archive/sectors/SectorReadWriteHandler.h"
#include "archive/sectors/VessaReadHandler.h"
#include "archive/special/NameList.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "archive/ArcFile.h"
#include "archive/write/FileSpace.h"
#include "archive/write/HashInsert.h"
#include "core/file/File.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"

namespace {

// Adds a file to an archive, or makes a plain one on disk, and gives back a handle to write
// through. ArcFileCreateFile decides where the file belongs: a view passes the call to its parent
// archive, and a record without a file of its own ends up on disk. CreateInArchive then reserves
// space, inserts the hash and block entries, opens the handle, records the name and passes the
// reservation on. A handle's m_block is separate from the archive's block table, so the delete
// marker and the file time are set in both.
constexpr size_t kNameSize = 1024;

bool CreateDiskFile(const char* path, HArcFile** fileOut) {
    char full[Korvanta::File::kFullPathSize] = {};
    // A relative path is taken from the base directory, not from the process's current one; path
    // then points into the local buffer, which lives until the call below returns.
    if (!Korvanta::File::IsAbsolutePath(path)) {
        if (!Korvanta::File::GetFullPathInBaseDirectory(path, full)) {
            return false;
        }
        path = full;
    }
    return System_Vessa::CreateFileHandleWithDirectory(path, System_Vessa::kCreatorTruncate, fileOut);
}

// The handler of a new file holds the promise its creation made.
void HandOverReservation(HArcFile* file, ArchiveRecord* archive, uint64_t size) {
    System_Vessa::IOHandler* handler = file->m_record != nullptr ? file->m_record->m_ioHandler : nullptr;
    // A null handler fails both casts and so ends in the release. The plain file size is handed
    // over, not its extent, because ReleaseFileSpace works out the extent again.
    if (auto* sectors = dynamic_cast<System_Vessa::SectorReadWriteHandler*>(handler)) {
        sectors->HoldReservation(archive, size);
    } else if (auto* stored = dynamic_cast<System_Vessa::VessaReadWriteHandler*>(handler)) {
        stored->HoldReservation(archive, size);
    } else {
        ReleaseFileSpace(archive, size);
    }
}

bool AddName(ArchiveRecord* record, const char* name, uint32_t blockIndex) {
    const char* copy = Korvanta::Vessa::NameList::Add(record->m_nameList.Get(), name);
    if (copy == nullptr) {
        return false;
    }
    try {
        // The entry keeps the pointer to the name list's copy. The name passed in is a local
        // buffer of CreateInArchive and is gone once that returns.
        record->m_names.push_back({copy, blockIndex});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CreateInArchive(ArchiveRecord* record, const char* name, uint32_t fileSize, uint32_t flags,
                     HArcFile** fileOut) {
    if (!BeginArchiveChanges(record)) {
        return false;
    }
    char internal[kNameSize] = {};
    Korvanta::String::Copy(internal, name, sizeof internal);
    // Forward slashes become backslashes before the name is looked up, hashed or recorded, so that
    // both spellings mean the same file.
    for (char* c = internal; *c != '\0'; ++c) {
        if (*c == '/') {
            *c = '\\';
        }
    }
    // The caller's word mixes block flags with open flags; the latter must not reach the block
    // entry. The replace bit stays in until it is tested below.
    uint32_t blockFlags = flags & ~(kCreateOpenFlagBits | kCreateDiskFile);
    // The write path does not encipher, and it writes a patch (block flag
    // 0x100000, the delta layer puts its header in front) only as stored
    // bytes without chunk MD5s: a file flagged otherwise would not read back
    // as what was written.
    if ((blockFlags & (kBlockCipherMask | (kBlockPatchMask & ~kBlockPatch))) ||
        ((blockFlags & kBlockPatch) &&
         ((blockFlags & kBlockStorageMask) || System_Vessa::ArchiveRawChunkSize(record) > 0))) {
        return false;
    }
    if (blockFlags & kCreateReplaceExisting) {
        // The result is not looked at, so having no old file to remove does not stop the create.
        RemoveFileEntry(record, internal, -1);
        blockFlags &= ~kCreateReplaceExisting;
    } else {
        const int64_t found = FindHashEntry(record, internal, false);
        if (found >= 0) {
            const HashEntry& entry = record->m_hashes[size_t(found)];
            // A name is taken only for the same locale and platform; an entry that differs in
            // either may stand beside the new one.
            if (entry.m_locale == record->m_locale && entry.m_platform == record->m_platform) {
                return false;
            }
        }
    }
    // From here until HandOverReservation the promise belongs to this function, so each failing
    // path below has to release the same fileSize.
    if (!ReserveFileSpace(record, fileSize)) {
        return false;
    }
    BlockEntry entry{};
    // No place is chosen yet. A block at this position cannot overlap a region tested by
    // RegionIsFree, so it does not hinder reuse in the meantime.
    entry.m_position = UINT64_MAX;
    entry.m_fileSize = fileSize;
    entry.m_flags = blockFlags;
    if ((blockFlags & kBlockCompressed) && !(blockFlags & kBlockSingleUnit)) {
        entry.m_flags |= kBlockSectorChecksums;
    }
    // Must be read before the insertion, which appends the block entry at exactly this index.
    const auto blockIndex = uint32_t(record->m_blocks.size());
    if (!InsertHashEntry(record, internal, entry, blockIndex)) {
        ReleaseFileSpace(record, fileSize);
        return false;
    }
    if (fileSize == 0 || (entry.m_flags & kBlockStorageMask) == 0) {
        entry.m_flags &= ~kBlockSingleUnit;
    }
    HArcFile* file = nullptr;
    // The name is recorded only once the handle is open. On failure the handler does not hold the
    // reservation yet, so it is released by hand.
    if (!System_Vessa::OpenArchivedFileHandle(internal, record, flags & kCreateOpenFlagBits, entry,
                                              int32_t(blockIndex), &file) ||
        !AddName(record, internal, blockIndex)) {
        HArcFile::Release(file);
        ReleaseFileSpace(record, fileSize);
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_FILE_INVALID,
                                     "ArcFileCreateFile - ARCFILE_ERROR_FILE_INVALID");
        return false;
    }
    HandOverReservation(file, record, fileSize);
    *fileOut = file;
    return true;
}

}  // namespace

bool ArcFileCreateFile(ArchiveHandle archive, const char* name, uint32_t fileSize, uint32_t flags,
                       HArcFile** fileOut) {
    *fileOut = nullptr;
    if (name == nullptr || std::strpbrk(name, "\r\n") != nullptr) {
        return false;
    }
    ArchiveLock guard(ArchiveHandleLow(archive), ArchiveHandleHigh(archive));
    // Tested before the record, so making a disk file does not depend on the handle naming an
    // archive.
    if (flags & kCreateDiskFile) {
        return CreateDiskFile(name, fileOut);
    }
    ArchiveRecord* record = guard.Record();
    if (record == nullptr) {
        return false;
    }
    char joined[kNameSize] = {};
    Korvanta::String::Copy(joined, name, sizeof joined);
    // The prefix belongs to the view, so it is joined before the switch to the parent. A join that
    // fails refuses the create instead of falling back to the bare name.
    if (!record->m_viewPrefix.empty()) {
        if (!Korvanta::Path::JoinContained(joined, sizeof joined, record->m_viewPrefix.c_str(), name)) {
            return false;
        }
    }
    if (record->m_parent != 0) {
        // The guard now stands for the parent, so the record has to be fetched from it again.
        ArchiveLock::Reset(guard, ArchiveHandleLow(record->m_parent), ArchiveHandleHigh(record->m_parent));
        record = guard.Record();
        if (record == nullptr) {
            return false;
        }
    }
    if (record->m_file == nullptr) {
        return CreateDiskFile(joined, fileOut);
    }
    return CreateInArchive(record, joined, fileSize, flags, fileOut);
}

bool ArcFileWriteFile(HArcFile* file, const void* buffer, uint32_t length) {
    if (file == nullptr || file->m_record == nullptr) {
        return false;
    }
    const int64_t position = file->m_record->m_position;
    // The position is read before the write and changed only after success, so a failed write can
    // be repeated at the same place.
    if (position < 0 || !HArcFile::Write(file, buffer, uint64_t(position), length)) {
        return false;
    }
    // Some layers move the position themselves: it is set, not added to.
    file->m_record->m_position = position + length;
    return true;
}

bool ArcFileCreateDeleteMarker(ArchiveHandle archive, const char* name) {
    HArcFile* file = nullptr;
    {
        ArchiveLock guard(ArchiveHandleLow(archive), ArchiveHandleHigh(archive));
        // Without a file of its own the record would make ArcFileCreateFile produce an empty file
        // on disk, so that case is refused first. The inner call takes the archive's lock again
        // while this guard holds it.
        if (guard.Record() == nullptr || guard.Record()->m_file == nullptr ||
            !ArcFileCreateFile(archive, name, 0, 0, &file)) {
            return false;
        }
        FileRecord* record = file->m_record;
        record->m_block.m_flags |= kBlockExists | kBlockDeletionMarker;
        std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(guard.Record()->m_lock);
        StoreBlockEntry(record->m_archive, uint32_t(record->m_blockIndex), record->m_block);
    }
    // The guard's block has ended before the handle is closed, and closing decides the result.
    return HArcFile::Release(file);
}

bool ArcFileSetFileTime(HArcFile* file, uint32_t timeLow, uint32_t timeHigh) {
    FileRecord* record = file != nullptr ? file->m_record : nullptr;
    // Handles of plain disk files have no archive entry to carry a time and are refused.
    if (record == nullptr || record->m_archive == nullptr || record->m_blockIndex < 0) {
        return false;
    }
    ArchiveRecord* archive = record->m_archive;
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
    if (!BeginArchiveChanges(archive)) {
        return false;
    }
    record->m_block.m_fileTime = (uint64_t(timeHigh) << 32) | timeLow;
    // The table's own entry is fetched and only its time changed, so other fields that differ in
    // the handle's copy are not written over it.
    BlockEntry stored = GetBlockEntryByIndex(archive, uint32_t(record->m_blockIndex));
    stored.m_fileTime = record->m_block.m_fileTime;
    StoreBlockEntry(archive, uint32_t(record->m_blockIndex), stored);
    return true;
}
