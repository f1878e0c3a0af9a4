// ArcFileDeleteFile: a named file removed from its archive's tables, or a
// plain disk file the lookup finds deleted.
#include <mutex>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLock.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/open/OpenHooks.h"
#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"

namespace {

// Deletes a file by name wherever the lookup finds it: on disk it is deleted as a plain file, in
// an archive its entry is removed from the tables. The public function checks its arguments, runs
// the lookup, acts on the returned status and finally releases the archive record the lookup
// handed back. Each failure path here sets the last error and returns kDeletedNothing.
constexpr uint32_t kArchiveFlagCreated = 0x10000;

int32_t RemoveFromArchive(ArchiveHandle handle, ArchiveRecord* owner, const char* name) {
    // The handle's lock is taken before the owner's, and both are held until the function returns,
    // so the change and the removal happen as one step.
    ArchiveLock guard(ArchiveHandleLow(handle), ArchiveHandleHigh(handle));
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(owner->m_lock);
    char fullName[kLookupNameSize];
    Korvanta::String::Copy(fullName, name != nullptr ? name : "", sizeof fullName);
    // A handle may stand for a view of a parent archive. The owner's tables need the full name, so
    // the view's prefix is joined in front of it.
    if (const ArchiveRecord* view = guard.Record();
        view != nullptr && view->m_parent != 0 && !view->m_viewPrefix.empty()) {
        Korvanta::Path::Join(fullName, sizeof fullName, view->m_viewPrefix.c_str(), name);
    }
    // A failure to begin changes is tolerated for an archive carrying the created flag.
    if (!BeginArchiveChanges(owner) && (owner->m_flags & kArchiveFlagCreated) == 0) {
        Korvanta::Vessa::SetLastError(ARCFILE_ERROR_FILE_IO_ERROR);
        return kDeletedNothing;
    }
    if (!RemoveFileEntry(owner, fullName, -1)) {
        Korvanta::Vessa::SetLastError(ARCFILE_ERROR_FILE_IO_ERROR);
        return kDeletedNothing;
    }
    return kDeletedFromArchive;
}

}  // namespace

int32_t ArcFileDeleteFile(ArchiveHandle archive, const char* name, uint32_t lookupFlags) {
    // A zero archive handle is accepted only when the lookup is told to leave archives out; a disk
    // file name lookup is refused with any handle.
    if ((archive == 0 && (lookupFlags & kLookupNoArchives) == 0) ||
        (lookupFlags & kLookupDiskFileName) != 0) {
        Korvanta::Vessa::SetLastError(ARCFILE_ERROR_INVALID_PARAMETER);
        return kDeletedNothing;
    }
    ArchiveHandle foundHandle = 0;
    ArchiveRecord* found = nullptr;
    int32_t blockIndex = -1;
    char diskPath[kLookupNameSize] = {};
    const int32_t status =
        GetFileBlockEntry(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), name, nullptr, lookupFlags,
                          &foundHandle, &found, &blockIndex, diskPath, 0xFFFFFFFFu, 0xFFFFFFFFu);
    int32_t result = kDeletedNothing;
    switch (status) {
        case kLookupInDirectory:
        case kLookupOnDisk:
            if (Korvanta::File::Delete(diskPath)) {
                result = kDeletedDiskFile;
            } else {
                Korvanta::Vessa::SetLastError(ARCFILE_ERROR_FILE_IO_ERROR);
            }
            break;
        case kLookupInArchive:
            // The handle and record come from the lookup, not from the caller's argument, since
            // the file may have been found under another handle.
            result = RemoveFromArchive(foundHandle, found, name);
            break;
        default:
            Korvanta::Vessa::SetLastError(ARCFILE_ERROR_FILE_NOT_FOUND);
            break;
    }
    // Runs for every status, after RemoveFromArchive has dropped its locks, so the record is still
    // referenced while its mutex is unlocked.
    ReleaseArchivePtrIfAny(found);
    return result;
}
