// How much of an archived file, or of a range of it, is local in the
// streamed file of its archive, and making a file's or a block's range
// local: the stored bytes and, for archives with a raw chunk size (a view's
// root's), the 16-byte chunk digests behind them.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"
#include "core/file/CompletionCallback.h"
#include "core/file/StreamingServices.h"

namespace Korvanta::Streaming {

// total += length; local += the local bytes of the range when the path is
// streamed, else the whole length.
void AddLocalAmount(const char* path, int64_t offset, int64_t length, int64_t* local, int64_t* total);
// The whole footprint of the located file in its archive's streamed file.
void AddArchivedFileLocalAmount(const FileLocation& location, int64_t* local, int64_t* total);
// Of an open archived file (a patched one as stored); nothing for a file
// that lies in no archive.
void AddOpenArchivedFileLocalAmount(HArcFile* file, int64_t* local, int64_t* total);
// The file found by name in the archive (0: every open archive); nothing is
// added when it is not found.
void AddNamedArchivedFileLocalAmount(ArchiveHandle archive, const char* name, int64_t* local, int64_t* total);
void AddArchivedRangeLocalAmount(ArchiveHandle archive, const char* name, int64_t offset, int64_t length,
                                 int64_t* local, int64_t* total);
bool IsArchivedRangeLocal(ArchiveHandle archive, const char* name, int64_t offset, int64_t length);

// A range of the open file's stored bytes in its archive's streamed file:
// waiting (with the status) or with the callback. False for
// no handle or an empty file; true with nothing asked for a range at or
// past the end.
bool MakeFileRangeLocal(HArcFile* file, int64_t offset, int64_t length, bool wait, RangeStatus* status,
                        CompletionCallback* callback, int32_t priority);
// A range of the block's footprint (chunk digests included), cut at its
// end; true for an archive that is not open or a block that does not exist.
bool MakeBlockRangeLocal(ArchiveHandle archive, uint32_t blockIndex, int64_t offset, int64_t length,
                         bool wait);
// Whether the block's whole footprint is local; true for an archive that is
// not open or a block that does not exist.
bool IsSectorTableLocal(ArchiveHandle archive, uint32_t blockIndex);

}  // namespace Korvanta::Streaming
