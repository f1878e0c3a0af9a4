// The functions that make file records and their handles: plain disk files,
// memory files and sub-range records, and the opening steps every creator
// shares (the archive library's creators too).
#pragma once

#include <cstdint>

#include "core/iostack/IOLayer.h"

struct FileRecord;
struct HArcFile;

namespace Korvanta::Util {
class HeapBuffer;
}

namespace System_Vessa {

// Creator flags.
constexpr uint32_t kCreatorTruncate = 0x1;   // CreateFileHandle: create or truncate, else create exclusively
constexpr uint32_t kCreatorReadWrite = 0x4;  // OpenFileHandle: read-write, positioned at the end
constexpr uint32_t kCreatorLocked = 0x20;    // the locking layer
constexpr uint32_t kCreatorNoCache = 0x40;   // OpenFileHandle: bypass the system's cache
constexpr uint32_t kCreatorVerified = 0x80;  // OpenFileHandle: verified writes behind the unit cache
constexpr uint32_t kCreatorWriteFresh = 0x8000;  // OpenFileHandle: sizes re-read on every query

// The archive library's last-error word, reached through the function it
// registers when it starts; until then failures are not recorded there.
using ArchiveErrorSetter = void (*)(int32_t code);
void SetArchiveErrorSetter(ArchiveErrorSetter setter);
void SetArchiveLastError(int32_t code);
constexpr int32_t kArchiveErrorFileInvalid = 1006;  // ARCFILE_ERROR_FILE_INVALID

// Every creator that answers an HArcFile writes null into *out on failure;
// what failed is in the thread's error state.

// A new plain file: created or truncated with kCreatorTruncate, else created
// exclusively (fails when the file exists); read-write.
bool CreateFileHandle(const char* name, uint32_t creatorFlags, HArcFile** out);
// Creates the name's folders first (the process's creation mask applies).
// Without a handle the archive library's last error becomes 1006.
bool CreateFileHandleWithDirectory(const char* name, uint32_t creatorFlags, HArcFile** out);
// An existing plain file, never created: read-only, or read-write positioned
// at the end with kCreatorReadWrite. The open path, when set, is opened in
// place of the name.
bool OpenFileHandle(const char* name, uint32_t creatorFlags, const char* openPath, HArcFile** out);
// A file in memory: the caller's buffer (not owned), or an own buffer of
// 32,768 zero bytes when null.
bool CreateMemoryFileHandle(HArcFile** out, Korvanta::Util::HeapBuffer* buffer);
// A chunk-validation record over the parent: the Open request carries the
// parent, a in its count and b in its mode. On success *out holds one
// reference, which the caller gives back with FileRecord::ReleaseRef; on
// failure *out is null and nothing is left open.
bool OpenSubRangeHandle(FileRecord* parent, uint32_t a, uint32_t b, FileRecord** out);

// The shared steps. OpenRecord gives the record the stack of the flags and
// sends it Open (request code and record are filled in); on failure the
// record is freed and false answered (a layer's Open leaves nothing open
// when it fails).
bool OpenRecord(FileRecord* record, uint32_t layerFlags, IORequest* request);
// OpenRecord, then a new handle holding the record's first reference. A
// record that opened but could not be wrapped is closed before it is freed.
bool OpenRecordHandle(FileRecord* record, uint32_t layerFlags, IORequest* request, HArcFile** out);
// For a record opened by OpenRecord that its creator cannot hand out after
// all: Close down its stack, then free it.
void CloseAndFreeRecord(FileRecord* record);

}  // namespace System_Vessa
