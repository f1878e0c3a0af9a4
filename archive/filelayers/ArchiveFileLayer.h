// System_Vessa::ArchiveFileLayer (layer flag 0x2): the bottom layer of an
// archived file. Its Open fills the record from the file's block entry, takes
// the archive, and builds the file's I/O handler and error handler in the
// record; reads, writes and spans go through the handler.
#pragma once

#include <cstdint>

#include "archive/records/IOHandlerClasses.h"
#include "archive/records/VsaErrorHandler.h"
#include "core/iostack/IOLayer.h"

struct ArchiveRecord;
struct FileRecord;

namespace System_Vessa {

struct ArchiveFileLayer {
    static const IOLayer kTemplate;
};

// The first two steps of the Open, which the patch metadata layer's Open
// shares. FillArchivedRecord copies the request's block entry, block index
// and name into the record and sets its position to 0; it refuses (1006) a
// sector file that does not fit 32-bit sector arithmetic and a file whose
// stored bytes do not lie inside the archive. TakeArchive adds a reference
// to the owning archive and, when the file was found under another handle,
// to that one (which must still be valid).
bool FillArchivedRecord(FileRecord* record, const IORequest* request);
bool TakeArchive(FileRecord* record);
// Gives both references back and clears the archive and found-in handle.
void GiveBackArchive(FileRecord* record);

// The handler and error handler an open with these flags builds.
IOHandlerKind ChooseIOHandlerKind(const FileRecord* record, uint32_t openFlags);
Korvanta::Vessa::ErrorHandlerKind ChooseErrorHandlerKind(const ArchiveRecord* archive, uint32_t openFlags);

}  // namespace System_Vessa
