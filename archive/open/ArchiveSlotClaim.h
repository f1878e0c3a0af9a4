// The first step of every call that makes an archive record: a checked
// priority, a new record with its serial, and a slot in the handle table.
#pragma once

#include <cstdint>

struct ArchiveRecord;

// A new record holding a slot, or null. A priority the handle cannot hold is
// refused with 87 before any slot is asked for; when every slot is busy,
// *outOfHandles is set and the caller reports 2201 in its own words.
ArchiveRecord* ClaimArchiveSlot(int32_t priority, const char* operation, bool* outOfHandles);

// The thread's code word and the archive's last-error word become 2201; the
// caller pushes its message.
void NoteOutOfHandles();
