// ArchiveHandleTable: turning handles into referenced archive records and
// back, without a lock. A slot is claimed and freed by compare-and-swap on
// its count; a record lives until the last reference to it is released.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandle.h"

struct ArchiveRecord;

// The next serial of the process-wide counter (its value before the add).
int32_t NextArchiveSerial();

// Claims a free slot for the record and stores the handle made from the
// record's priority and serial in the slot and in the record. False when all
// 256 slots are busy, and (error 87) when the priority does not fit the
// handle: the open calls check IsArchivePriorityValid before they ask.
bool AllocateArchiveSlot(ArchiveRecord* record, uint32_t* slotIndex);

// The record of a live handle, with one more reference when asked. A null
// handle gives null without an error; any other failure sets the archive
// last-error word to 6 and pushes "GetArchivePtr - ARCFILE_ERROR_INVALID_HANDLE".
ArchiveRecord* GetArchivePtr(uint32_t handleLow, uint32_t handleHigh, bool takeReference);

// Drops one reference; the last one deletes the record (running its pending
// commit, releasing a view's parent, writing the deletion log) and frees the
// slot. True for an ordinary release; for a deleting one the commit's result,
// or for a view the result of releasing the parent.
bool ReleaseArchivePtr(ArchiveRecord* record);
// The same; false for a null record.
bool ReleaseArchivePtrIfAny(ArchiveRecord* record);

// One more reference on the record's slot.
void AddArchiveRef(ArchiveRecord* record);
// One more open of the record through the API and, when asked, a reference.
void NoteArchiveOpen(ArchiveRecord* record, bool alsoReference);
// One open fewer, and the table's reference released.
bool CloseArchiveRecord(ArchiveRecord* record);
// True while the record is open through the API or its slot is referenced.
bool IsArchiveInUse(ArchiveRecord* record);

// The non-zero handles of all slots in slot order, until the array is full,
// sorted in descending unsigned order: higher priority first, then the most
// recently opened. Answers the number copied (0 for a null array or capacity 0).
uint32_t ListOpenArchives(ArchiveHandle* handles, uint32_t capacity);
// The largest live handle below the given one (a null handle lies above
// every handle); 0 when there is none.
ArchiveHandle FindPreviousArchiveHandle(uint32_t handleLow, uint32_t handleHigh);
// The first slot whose record has that name and view prefix (null = ""),
// both compared without regard to case; 0 when none.
ArchiveHandle FindArchiveByName(const char* name, const char* viewPrefix);
ArchiveHandle FindArchiveByName(const char* name);
