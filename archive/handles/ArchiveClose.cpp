// Closing a handle: the slot is marked closed once, and the table's and the
// close call's references are dropped. The slot stays valid for lookups
// until the last holder releases the record.
#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/handles/ArchiveSlotOps.h"
#include "core/error/ErrorState.h"

bool CloseArchiveRecord(ArchiveRecord* record) {
    GetArchiveLibraryState();
    if (record == nullptr) {
        return false;
    }
    record->m_openCount.fetch_sub(1);
    return ReleaseArchivePtr(record);
}

bool ArcFileCloseArchive(ArchiveHandle handle) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), true);
    if (record == nullptr) {
        return false;
    }
    ArchiveHandleSlot& slot = ArchiveSlots::SlotOf(state, record->m_handle);
    for (;;) {
        int32_t closeState = slot.m_closeState.load();
        if (closeState < 0) {
            Korvanta::File::SetLastError(ARCFILE_ERROR_INVALID_HANDLE);
            Korvanta::Vessa::PushError(ARCFILE_ERROR_INVALID_HANDLE,
                                       "ArcFileCloseArchive - Stale Archive Handle - %s", record->m_name);
            return ReleaseArchivePtr(record);
        }
        if (slot.m_closeState.compare_exchange_weak(closeState, kArchiveSlotClosed)) {
            break;
        }
    }
    const bool closed = CloseArchiveRecord(record);
    const bool released = ReleaseArchivePtr(record);
    return closed && released;
}
