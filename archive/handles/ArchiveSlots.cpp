// Claiming slots and turning handles into referenced records.
//
// Every change of a slot's count is relative except the two claims (0 to the
// marker, 1 to the marker): a lookup that adds 1 at a bad moment takes its 1
// back later, and leaving set-up or deletion adds to the count rather than
// storing it, so such an increment is never lost or counted twice. While an
// increment is in the count it is a reference like any other: the slot cannot
// be claimed, and whoever takes the last reference away deletes the record.
#include <atomic>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/handles/ArchiveReleaseDepth.h"
#include "archive/handles/ArchiveSlotOps.h"

namespace {

std::atomic<uint32_t> g_nextSerial{kFirstArchiveSerial};

ArchiveRecord* InvalidHandle() {
    Korvanta::Vessa::ReportError(ARCFILE_ERROR_INVALID_HANDLE,
                                 "GetArchivePtr - ARCFILE_ERROR_INVALID_HANDLE");
    return nullptr;
}

}  // namespace

namespace ArchiveSlots {

ArchiveHandleSlot& SlotOf(ArchiveLibraryState& state, ArchiveHandle handle) {
    return state.m_slots[ArchiveHandleSlotIndex(handle)];
}

bool IsDeletingThread(const ArchiveHandleSlot& slot) {
    const int32_t* depth = GetArchiveReleaseDepthCell();
    return depth != nullptr && *depth != 0 && slot.m_deleter.load() == depth;
}

ArchiveRecord* Reference(ArchiveHandleSlot& slot, ArchiveHandle handle) {
    if (slot.m_handle.load() != handle) {
        return nullptr;
    }
    const int32_t count = slot.m_refCount.fetch_add(1) + 1;
    if (count < 0 && !IsDeletingThread(slot)) {
        // Being set up, or being deleted by another thread.
        UndoReference(slot);
        return nullptr;
    }
    // The count now holds this reference, so the slot cannot change owner
    // until it is released: the record and handle read here belong together.
    ArchiveRecord* record = slot.m_record.load();
    if (record == nullptr || slot.m_handle.load() != handle) {
        UndoReference(slot);
        return nullptr;
    }
    return record;
}

void UndoReference(ArchiveHandleSlot& slot) {
    for (;;) {
        int32_t count = slot.m_refCount.load();
        if (count <= 0 || count > 1) {
            // A marker count is settled by its owner; a count of 0 cannot
            // still hold this thread's increment, and is left alone.
            if (count == 0 || slot.m_refCount.compare_exchange_weak(count, count - 1)) {
                return;
            }
            continue;
        }
        ArchiveRecord* record = slot.m_record.load();
        if (record == nullptr) {
            // A free slot: the increment was the only thing in it.
            if (slot.m_refCount.compare_exchange_weak(count, 0)) {
                return;
            }
            continue;
        }
        // The others have let go of a live record meanwhile.
        if (slot.m_refCount.compare_exchange_weak(count, kArchiveSlotMarker)) {
            DeleteRecord(slot, record);
            return;
        }
    }
}

}  // namespace ArchiveSlots

int32_t NextArchiveSerial() {
    return static_cast<int32_t>(g_nextSerial.fetch_add(1));
}

bool AllocateArchiveSlot(ArchiveRecord* record, uint32_t* slotIndex) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    if (record == nullptr) {
        return false;
    }
    if (!IsArchivePriorityValid(record->m_priority)) {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_INVALID_PARAMETER,
                                     "AllocateArchiveSlot - ARCFILE_ERROR_INVALID_PARAMETER - priority %d",
                                     record->m_priority);
        return false;
    }
    for (uint32_t attempt = 0; attempt < kArchiveSlotCount; ++attempt) {
        const uint32_t index = (state.m_nextSlot.fetch_add(1, std::memory_order_relaxed) + 1) & 0xFFu;
        ArchiveHandleSlot& slot = state.m_slots[index];
        int32_t expected = 0;
        if (slot.m_refCount.load() != 0 ||
            !slot.m_refCount.compare_exchange_strong(expected, kArchiveSlotMarker)) {
            continue;
        }
        const ArchiveHandle handle = ComputeArchiveHandle(index, record->m_serial, record->m_priority);
        record->m_handle = handle;
        slot.m_record.store(record);
        slot.m_handle.store(handle);
        slot.m_closeState.store(0);
        // Marker plus stray increments becomes 1 plus those increments.
        slot.m_refCount.fetch_add(1 - kArchiveSlotMarker);
        if (slotIndex != nullptr) {
            *slotIndex = index;
        }
        return true;
    }
    return false;
}

ArchiveRecord* GetArchivePtr(uint32_t handleLow, uint32_t handleHigh, bool takeReference) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    const ArchiveHandle handle = MakeArchiveHandle(handleLow, handleHigh);
    if (handle == kNullArchiveHandle) {
        return nullptr;
    }
    ArchiveHandleSlot& slot = ArchiveSlots::SlotOf(state, handle);
    if (!takeReference) {
        ArchiveRecord* record = slot.m_handle.load() == handle ? slot.m_record.load() : nullptr;
        return record != nullptr ? record : InvalidHandle();
    }
    ArchiveRecord* record = ArchiveSlots::Reference(slot, handle);
    return record != nullptr ? record : InvalidHandle();
}

void AddArchiveRef(ArchiveRecord* record) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    if (record != nullptr) {
        ArchiveSlots::SlotOf(state, record->m_handle).m_refCount.fetch_add(1);
    }
}

void NoteArchiveOpen(ArchiveRecord* record, bool alsoReference) {
    GetArchiveLibraryState();
    if (record == nullptr) {
        return;
    }
    record->m_openCount.fetch_add(1);
    if (alsoReference) {
        AddArchiveRef(record);
    }
}

bool IsArchiveInUse(ArchiveRecord* record) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    if (record == nullptr) {
        return false;
    }
    if (record->m_openCount.load() != 0) {
        return true;
    }
    return ArchiveSlots::SlotOf(state, record->m_handle).m_refCount.load() > 0;
}
