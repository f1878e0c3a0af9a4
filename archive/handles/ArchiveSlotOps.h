// The handle table's internal steps shared by lookup, release and the
// searches over all slots: taking and undoing a slot reference without any
// report, and the deletion of a record whose slot carries the marker.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"
#include "archive/handles/ArchiveLibraryState.h"

struct ArchiveRecord;

namespace ArchiveSlots {

ArchiveHandleSlot& SlotOf(ArchiveLibraryState& state, ArchiveHandle handle);

// True when the calling thread is the one deleting the slot's record.
bool IsDeletingThread(const ArchiveHandleSlot& slot);

// The slot's record with one more reference when the slot still belongs to
// the handle; null otherwise, with the increment undone.
ArchiveRecord* Reference(ArchiveHandleSlot& slot, ArchiveHandle handle);

// Takes back one increment this thread added to the slot's count. When that
// increment was the last reference to a live record, the record is deleted.
void UndoReference(ArchiveHandleSlot& slot);

// The caller has moved the count from 1 to the marker: runs the pending
// commit, releases a view's parent, writes the deletion log, frees the record
// and the slot.
bool DeleteRecord(ArchiveHandleSlot& slot, ArchiveRecord* record);

// Appends the deletion lines to the archive log file when one is set.
void WriteDeletionLog(const ArchiveRecord* record);

}  // namespace ArchiveSlots
