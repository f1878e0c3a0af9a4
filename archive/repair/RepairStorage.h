// Where repairs find the streamed storage behind a record: the plain file
// that its handler reads at the bottom, and the offsets of that file which
// the handler's bytes occupy.
#pragma once

#include <cstdint>

struct ArchiveRecord;
struct FileRecord;
namespace Korvanta::File {
struct FileHandle;
}

namespace Korvanta::Vessa {

struct StorageWindow {
    Korvanta::File::FileHandle* m_handle;  // streamed: it has a storage entry
    uint64_t m_start;                      // the storage offset of the handler's byte 0
};

// Through the record's I/O handler and its underlying file; false when one
// of them is missing or the file is not streamed.
bool HandlerStorage(const FileRecord* record, StorageWindow* window);
// The archive's own file; m_start is where the archive's positions begin.
bool ArchiveStorage(const ArchiveRecord* archive, StorageWindow* window);
// The storage offset of a relative offset in the window; false on overflow.
bool StorageOffset(const StorageWindow& window, int64_t offset, uint64_t* out);

}  // namespace Korvanta::Vessa
