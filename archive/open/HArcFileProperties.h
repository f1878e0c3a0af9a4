// The HArcFile accessors of the open calls' callers that read the record's
// block entry copy, position and archive handles; all safe on a null handle
// or an empty cell, which give the value noted.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"

struct HArcFile;

namespace Korvanta::File {
struct FileHandle;
}

namespace HArcFileAccessors {

// The chunk-validation state's base offset.
void SetValidationBase(HArcFile* handle, int64_t baseOffset);
void SetFoundInHandle(HArcFile* handle, ArchiveHandle foundIn);
// Deletes the file's I/O handler and clears it.
void DeleteIOHandler(HArcFile* handle);

}  // namespace HArcFileAccessors
