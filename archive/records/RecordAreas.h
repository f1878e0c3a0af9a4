// The trailing areas of an archived file's record, in typed and aligned
// storage inside the record's one allocation: room for its I/O handler and
// its error handler, its sector offset table area and the extra words of
// open flag 0x800. A small descriptor at the start of the trailing area says
// where each lies, so that a handler is built and taken down only where it
// fits, and one of its own allocation is told apart from one in the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/records/VsaErrorHandler.h"
#include "archive/sectors/HandlerStorage.h"

struct FileRecord;

namespace System_Vessa {

struct ArchivedRecordAreas {
    void* m_handler;  // room for any I/O handler, null when none was asked for
    void* m_errorHandler;
    size_t m_errorHandlerSize;
    uint32_t* m_sectorTable;  // null when the record has no table area
    uint32_t m_sectorTableWords;
    uint32_t* m_extraWords;  // 3 words, or null
};

struct RecordAreaSizes {
    bool m_handler;             // room for any I/O handler
    size_t m_errorHandlerSize;  // 0: no room
    size_t m_errorHandlerAlignment;
    uint32_t m_sectorTableWords;
    bool m_extraWords;
};

// A zero-filled record (count 0, chain complete) holding its own copy of the
// name and the areas asked for. Null when memory runs out or a size overflows.
FileRecord* AllocateRecordWithAreas(const char* name, const RecordAreaSizes& sizes);

// The areas of a record made above. Every record that is given an I/O
// handler or an error handler by the archive library is one of those.
ArchivedRecordAreas* RecordAreas(FileRecord* record);

// Room for any I/O handler and any registered error handler; no table area.
RecordAreaSizes HandlerRoom();

// Builds the kind in the record's handler area, with the record's sector
// table area, as the record's I/O handler. False when the record has no free
// area or the handler cannot be built (the record is left as it was).
bool BuildRecordIOHandler(FileRecord* record, IOHandlerKind kind);
// Builds the error handler kind in the record's error handler area, or in a
// block of its own when that does not fit; false when neither can be had.
bool BuildRecordErrorHandler(FileRecord* record, Korvanta::Vessa::ErrorHandlerKind kind);

// Takes down the record's I/O handler wherever it lives (in the record's
// area, or a window of its own allocation) and clears it and the entries;
// nothing when there is none.
void ReleaseIOHandler(FileRecord* record);
void ReleaseErrorHandler(FileRecord* record);
// Both: what a record's Close does with the handlers it was given.
void ReleaseRecordHandlers(FileRecord* record);

}  // namespace System_Vessa
