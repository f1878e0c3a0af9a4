// Accessors of an HArcFile that read its record's name, MD5 and storage
// entry, and the one that gives its I/O handler another underlying record.
// All are safe on a null handle or an empty cell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/ArcFile.h"

struct FileRecord;
struct HArcFile;

namespace Korvanta::File {
struct FileHandle;
}

namespace HArcFileAccessors {

// The record's I/O handler reads through the record in the slot from now on
// (counted assignment) at the base offset. False without a handle, record
// or handler.
bool SetUnderlyingFile(HArcFile* handle, FileRecord* const* slot, uint64_t baseOffset);

}  // namespace HArcFileAccessors
