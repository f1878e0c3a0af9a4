// How much of an archived file, or of a range of it, is local in the
// streamed file of its archive: the stored bytes and, for archives with a
// raw chunk size, the 16-byte chunk digests behind them.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"

namespace Korvanta::Streaming {

// total += length; local += the local bytes of the range when the path is
// streamed, else the whole length.
void AddLocalAmount(const char* path, int64_t offset, int64_t length, int64_t* local, int64_t* total);
// The file found by name in the archive (0: every open archive); nothing is
// added when it is not found.
void AddNamedArchivedFileLocalAmount(ArchiveHandle archive, const char* name, int64_t* local, int64_t* total);
void AddArchivedRangeLocalAmount(ArchiveHandle archive, const char* name, int64_t offset, int64_t length,
                                 int64_t* local, int64_t* total);
bool IsArchivedRangeLocal(ArchiveHandle archive, const char* name, int64_t offset, int64_t length);

}  // namespace Korvanta::Streaming
