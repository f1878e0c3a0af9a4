// The creators of archived file records: the record with its trailing areas
// sized for the file, the handle of an archived file, and the chunk-validation
// record that puts an archive's raw-chunk MD5 checks between an archived file
// and the archive's own file.
#pragma once

#include <cstdint>

#include "core/iostack/BlockEntry.h"

struct ArchiveRecord;
struct FileRecord;
struct HArcFile;

namespace System_Vessa {

// A zero-filled record (count 0) holding a copy of the name, the room for
// any I/O handler and error handler, the sector offset table area the entry
// needs under these open flags (SectorSizing.h) and, with open flag 0x800,
// three more words. The archive's one-time library set-up runs first when it
// has raw chunk MD5s. Null when memory runs out.
FileRecord* AllocateFileRecord(const char* name, ArchiveRecord* archive, const BlockEntry& entry,
                               uint32_t openFlags);

// An archived file of the archive, opened with the open flags ORed with 4
// (read/write) on the archive file layer, with the attribute layer when the
// archive keeps CRC32 or MD5 attributes and the bytes are not read raw, the
// locking layer with open flag 0x20 and the delta layer for a patch file.
// When the archive has raw chunk MD5s and the file is not empty, the
// chunk-validation record must open too. *out is null on failure.
bool OpenArchivedFileHandle(const char* name, ArchiveRecord* archive, uint32_t openFlags,
                            const BlockEntry& entry, int32_t blockIndex, HArcFile** out);

// The chunk-validation record over the archived file's record: opened on the
// chunk-validation layer with the chunk size and open flags, given a window
// handler over the archived file's underlying record at its data position and
// a repairing error handler (both in its own areas), its own copy of the
// name, the archive and the underlying file's storage entry. The archived
// file's handler then reads through it and holds its one reference; *out
// points at it without a reference of its own. A record without a handler
// first gets a window over the archive's own file, in its free handler area
// (the caller ends it with DeleteIOHandler). The chunk-validation layer's
// Close takes the validation record's handlers down with
// ReleaseRecordHandlers (RecordAreas.h). On failure *out is null and the
// archived file's record is as it was.
bool OpenSubRangeHandleWithRepair(FileRecord* record, uint32_t chunkSize, uint32_t openFlags,
                                  FileRecord** out);

}  // namespace System_Vessa
