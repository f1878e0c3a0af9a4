// The trailing areas of an archived file's record, in typed and aligned
// storage inside the record's one allocation: room for its I/O handler and
// its error handler, its sector offset table area and the extra words of
// open flag 0x800. A small descriptor at the start of the trailing area says
// where each lies, so that what is built there is built and taken down only
// where it fits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/records/IOHandlerClasses.h"
#include "archive/records/VsaErrorHandler.h"

struct FileRecord;

namespace System_Vessa {

struct ArchivedRecordAreas {
    void* m_handler;  // room for the I/O handler, null when none was asked for
    size_t m_handlerSize;
    void* m_errorHandler;
    size_t m_errorHandlerSize;
    uint32_t* m_sectorTable;  // null when the record has no table area
    uint32_t m_sectorTableWords;
    uint32_t* m_extraWords;  // 3 words, or null
};

struct RecordAreaSizes {
    IOHandlerSize m_handler;    // {0, 1}: no room
    size_t m_errorHandlerSize;  // 0: no room
    size_t m_errorHandlerAlignment;
    uint32_t m_sectorTableWords;
    bool m_extraWords;
};

// A zero-filled record (count 0, chain complete) holding its own copy of the
// name and the areas asked for. Null when memory runs out or a size overflows.
FileRecord* AllocateRecordWithAreas(const char* name, const RecordAreaSizes& sizes);

// The areas of a record made above. Every record that is given an I/O
// handler or an error handler is one of those.
ArchivedRecordAreas* RecordAreas(FileRecord* record);

// The room for any registered I/O handler and any registered error handler.
RecordAreaSizes HandlerRoom();

// Constructs the kind in the record's handler area, or, when the area is
// missing, taken or too small, in a block of its own; the record's I/O
// handler is then the new handler. False when the classes are not
// registered or the construction fails (the record is left as it was).
bool ConstructIOHandler(FileRecord* record, IOHandlerKind kind, const IOHandlerPlacement& placement);
// Constructs the error handler kind in the record's error handler area, or in
// a block of its own when that does not fit; false when neither can be had.
bool ConstructErrorHandler(FileRecord* record, Korvanta::Vessa::ErrorHandlerKind kind);

// Destroys the record's I/O handler wherever it lives (freeing a block of its
// own) and clears it and the entries it installed; nothing when there is none.
void DeleteIOHandler(FileRecord* record);
void DeleteErrorHandler(FileRecord* record);
// Both.
void ReleaseRecordHandlers(FileRecord* record);

}  // namespace System_Vessa
