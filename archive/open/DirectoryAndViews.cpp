// Directory archives and views: records without a header or tables of their
// own, and the close that drops what was changed.
#include <string>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/open/ArchiveSlotClaim.h"
#include "core/file/File.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"

namespace {

// A view's prefix: '\\' separators, at most 1023 characters, and a trailing
// '\\' when not empty.
std::string ViewPrefix(const char* subPath) {
    char prefix[kArchiveNameSize];
    // A null sub path counts as empty and gives an empty prefix, which stands for the whole
    // archive. "Data/Maps" becomes "Data\Maps\".
    Korvanta::Path::ToBackslashes(subPath != nullptr ? subPath : "", prefix, sizeof prefix);
    if (prefix[0] != '\0') {
        Korvanta::Path::AddTrailingSeparator(prefix, sizeof prefix, '\\');
    }
    return prefix;
}

// Lets callers pass a null outHandle. Both opens first put 0 through it, so a failed open does not
// leave an old handle behind.
void PutHandle(ArchiveHandle* outHandle, ArchiveHandle handle) {
    if (outHandle != nullptr) {
        *outHandle = handle;
    }
}

}  // namespace

bool OpenDirectoryArchive(const char* path, int32_t priority, uint32_t flags, ArchiveHandle* outHandle) {
    PutHandle(outHandle, 0);
    const char* shown = path != nullptr ? path : "";
    bool outOfHandles = false;
    ArchiveRecord* record = ClaimArchiveSlot(priority, "ArcFileOpenArchive", &outOfHandles);
    if (record == nullptr) {
        // Only the full table is reported here; ClaimArchiveSlot has already reported its other
        // failures.
        if (outOfHandles) {
            NoteOutOfHandles();
            Korvanta::Vessa::PushError(kOpenErrorOutOfHandles,
                                       "ArcFileOpenArchive - Out of Archive Handles - %s", shown);
        }
        return false;
    }
    record->m_flags = flags;
    // The empty name makes the display name fall back to the folder path stored in m_viewPrefix.
    record->m_name[0] = '\0';
    // The folder's absolute, normalised path in its own style: the lookups
    // join names to it and open what they find as plain files.
    char absolute[kArchiveNameSize] = {};
    // If no absolute path can be formed, the path is used as the caller gave it and the open goes
    // on.
    if (!Korvanta::File::GetAbsolutePath(shown, absolute, static_cast<int32_t>(sizeof absolute), false)) {
        Korvanta::String::Copy(absolute, shown, sizeof absolute);
    }
    if (absolute[0] != '\0') {
        Korvanta::Path::AddTrailingSeparator(absolute, sizeof absolute);
    }
    record->m_viewPrefix = absolute;
    // Comes after flags, name and prefix are set, so the record is filled in when the open is
    // noted and the handle is given out.
    NoteArchiveOpen(record, false);
    PutHandle(outHandle, record->m_handle);
    return true;
}

bool ArcFileOpenArchiveView(ArchiveHandle parentHandle, const char* subPath, int32_t priority,
                            ArchiveHandle* outHandle) {
    PutHandle(outHandle, 0);
    // This reference keeps the parent alive for the whole call. Each path after the null check
    // must reach the release at the end, so do not return early from the branches.
    ArchiveRecord* parent =
        GetArchivePtr(ArchiveHandleLow(parentHandle), ArchiveHandleHigh(parentHandle), true);
    if (parent == nullptr) {
        return false;
    }
    const char* tail = subPath != nullptr ? subPath : "";
    bool opened = false;
    // A directory archive has no file to share, so its view is an open of the joined folder path
    // with the parent's flags.
    if (parent->m_file == nullptr) {
        char joined[kArchiveNameSize];
        Korvanta::Path::Join(joined, sizeof joined, parent->m_viewPrefix.c_str(), tail);
        opened = ArcFileOpenArchive(joined, priority, parent->m_flags, outHandle);
    } else if (parent->m_parent != 0) {
        // Views do not stack: a view of a view is opened on the underlying archive with the
        // prefixes joined. With a parent prefix of "Data\" and a tail of "Maps", the new view gets
        // "Data\Maps\" and the same m_parent as the first view.
        char joined[kArchiveNameSize];
        Korvanta::Path::Join(joined, sizeof joined, parent->m_viewPrefix.c_str(), tail);
        opened = ArcFileOpenArchiveView(parent->m_parent, joined, priority, outHandle);
    } else {
        bool outOfHandles = false;
        ArchiveRecord* record = ClaimArchiveSlot(priority, "ArcFileOpenArchiveView", &outOfHandles);
        if (record == nullptr) {
            if (outOfHandles) {
                NoteOutOfHandles();
                Korvanta::Vessa::PushError(kOpenErrorOutOfHandles,
                                           "ArcFileOpenArchiveView - Out of Archive Handles - %s / %s",
                                           parent->m_name, tail);
            }
        } else {
            record->m_flags = parent->m_flags;
            // Held until the view is deleted, when the view's release gives it back.
            AddArchiveRef(parent);
            Korvanta::String::Copy(record->m_name, parent->m_name, sizeof record->m_name);
            // The view gets a file handle of its own on the parent's file record, so it does not
            // share the parent's HArcFile.
            record->m_file = HArcFile::Make(parent->m_file->m_record);
            record->m_parent = parentHandle;
            // Exclusion from searches is counted per record; a view does not take over its
            // parent's count.
            record->m_searchExclusion.store(0);
            record->m_viewPrefix = ViewPrefix(tail);
            NoteArchiveOpen(record, false);
            PutHandle(outHandle, record->m_handle);
            opened = true;
        }
    }
    ReleaseArchivePtr(parent);
    return opened;
}

bool ArcFileCloseArchiveDiscardingChanges(ArchiveHandle handle) {
    // The reference taken here keeps the record usable after ArcFileCloseArchive has run on the
    // handle.
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), true);
    if (record == nullptr) {
        return false;
    }
    {
        std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
        // The discard mark is set only if a commit was pending. Clearing m_pendingCommit under the
        // same lock, before the close, leaves the close no commit to run.
        if (record->m_pendingCommit != nullptr) {
            record->m_changesDiscarded = 1;
        }
        record->m_pendingCommit = nullptr;
    }
    HArcFile::ReleaseBuffers(record->m_file);
    const bool closed = ArcFileCloseArchive(handle);
    // The release stands first on purpose: with the operands swapped, a failed close would skip it
    // and the reference would leak.
    return ReleaseArchivePtr(record) && closed;
}
