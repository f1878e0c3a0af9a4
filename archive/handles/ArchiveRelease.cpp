// Releasing references, and deleting a record when the last one goes: the
// pending commit and a view's parent release run with the thread's release
// depth raised, so that they can still reach the archive being deleted.
#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/handles/ArchiveReleaseDepth.h"
#include "archive/handles/ArchiveSlotOps.h"

namespace {

// A release by a thread that holds no reference: the slot is free, holds
// another record, or is being set up or deleted by another thread.
bool RefuseRelease() {
    Korvanta::Vessa::ReportError(ARCFILE_ERROR_INVALID_HANDLE,
                                 "ReleaseArchivePtr - ARCFILE_ERROR_INVALID_HANDLE");
    return false;
}

}  // namespace

namespace ArchiveSlots {

bool DeleteRecord(ArchiveHandleSlot& slot, ArchiveRecord* record) {
    int32_t* depth = GetArchiveReleaseDepthCell();
    slot.m_deleter.store(depth);
    if (depth != nullptr) {
        ++*depth;
    }
    bool result = true;
    if (record->m_pendingCommit != nullptr) {
        result = record->m_pendingCommit(record);
    }
    record->m_authenticationKey.Reset();
    if (record->m_parent != kNullArchiveHandle) {
        ArchiveRecord* parent =
            GetArchivePtr(ArchiveHandleLow(record->m_parent), ArchiveHandleHigh(record->m_parent), false);
        if (parent != nullptr) {
            result = ReleaseArchivePtr(parent);
        }
    }
    if (depth != nullptr) {
        --*depth;
    }

    WriteDeletionLog(record);

    slot.m_record.store(nullptr);
    FreeArchiveRecord(record);
    slot.m_closeState.store(0);
    slot.m_deleter.store(nullptr);
    slot.m_handle.store(0);
    // The marker plus stray increments becomes those increments alone; each
    // is taken back by the lookup that made it.
    slot.m_refCount.fetch_sub(kArchiveSlotMarker);
    return result;
}

}  // namespace ArchiveSlots

bool ReleaseArchivePtr(ArchiveRecord* record) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    if (record == nullptr) {
        return false;
    }
    ArchiveHandleSlot& slot = ArchiveSlots::SlotOf(state, record->m_handle);
    for (;;) {
        int32_t count = slot.m_refCount.load();
        if (count < 0) {
            if (!ArchiveSlots::IsDeletingThread(slot)) {
                return RefuseRelease();
            }
            slot.m_refCount.fetch_sub(1);
            return true;
        }
        if (count == 0 || slot.m_record.load() != record) {
            return RefuseRelease();
        }
        if (count > 1) {
            if (slot.m_refCount.compare_exchange_weak(count, count - 1)) {
                return true;
            }
            continue;
        }
        if (slot.m_refCount.compare_exchange_weak(count, kArchiveSlotMarker)) {
            return ArchiveSlots::DeleteRecord(slot, record);
        }
    }
}

bool ReleaseArchivePtrIfAny(ArchiveRecord* record) {
    return record != nullptr && ReleaseArchivePtr(record);
}
