// ClaimArchiveSlot: record, serial, priority check and slot.
#include "archive/open/ArchiveSlotClaim.h"

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandle.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/open/ArchiveOpen.h"
#include "core/error/ErrorState.h"

// Makes the record that an archive open then fills in. Priority and serial are stored before the
// slot is asked for, so AllocateArchiveSlot gets a record that already carries both. A record that
// finds no slot is freed here, so a null result leaves nothing to clean up. Bad priority and lack
// of memory are reported here; a full table is only flagged, and the caller then uses
// NoteOutOfHandles and adds its message.
ArchiveRecord* ClaimArchiveSlot(int32_t priority, const char* operation, bool* outOfHandles) {
    *outOfHandles = false;
    if (!IsArchivePriorityValid(priority)) {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_INVALID_PARAMETER,
                                     "%s - ARCFILE_ERROR_INVALID_PARAMETER - priority %d", operation,
                                     priority);
        return nullptr;
    }
    ArchiveRecord* record = AllocateArchiveRecord();
    if (record == nullptr) {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - out of memory", operation);
        return nullptr;
    }
    record->m_priority = priority;
    record->m_serial = NextArchiveSerial();
    // The slot number is not passed on; callers take the finished handle from record->m_handle.
    uint32_t slot = 0;
    if (!AllocateArchiveSlot(record, &slot)) {
        FreeArchiveRecord(record);
        *outOfHandles = true;
        return nullptr;
    }
    return record;
}

void NoteOutOfHandles() {
    Korvanta::File::SetLastError(kOpenErrorOutOfHandles);
    Korvanta::Vessa::SetLastError(kOpenErrorOutOfHandles);
}
