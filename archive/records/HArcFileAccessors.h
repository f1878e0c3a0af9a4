// Accessors of an HArcFile that read its record's name, MD5 and storage
// entry, and the one that gives its I/O handler another underlying record.
// All are safe on a null handle or an empty cell.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileRecord;
struct HArcFile;

namespace Korvanta::File {
struct FileHandle;
}

namespace HArcFileAccessors {

// The record's name; "" without one.
const char* GetFileName(HArcFile* handle);
// Copies the name, at most size - 1 bytes, always terminated ("" without a
// name); nothing is written for a null buffer or size 0. Always true.
bool GetFileName(HArcFile* handle, char* buffer, size_t size);
// Copies the 16-byte MD5 (zeros without a record); true when there is a
// record and its MD5 is not all zero.
bool GetFileMD5(HArcFile* handle, uint8_t md5[16]);
// The streaming storage entry behind the file: the disk file beneath a
// plain record, the underlying file's entry for a validation record.
Korvanta::File::FileHandle* GetStorageEntry(HArcFile* handle);
// The record's I/O handler reads through the record in the slot from now on
// (counted assignment) at the base offset. False without a handle, record
// or handler.
bool SetUnderlyingFile(HArcFile* handle, FileRecord* const* slot, uint64_t baseOffset);

}  // namespace HArcFileAccessors
