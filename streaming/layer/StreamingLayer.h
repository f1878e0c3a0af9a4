// FileStack_Streaming: the file-stack layer that serves the manifest's
// streamed files from their partial files and sources, shares one handle
// per streamed path, and hands every other path and handle beneath.
#pragma once

#include <cstdint>

#include "core/file/FileHandle.h"
#include "core/file/FileStack.h"

namespace Korvanta::Storage {
class StorageEntry;
class StorageRef;
}  // namespace Korvanta::Storage

namespace Korvanta::Streaming::StreamingLayer {

extern const FileStackOps kTable;

// The storage entry a layer handle holds; null for other handles and for
// handles orphaned by shutdown.
Storage::StorageEntry* EntryOf(const File::FileHandle* handle);
// Whether the handle was made by this layer (live or orphaned).
bool IsLayerHandle(const File::FileHandle* handle);
// A counted use of the entry of a layer handle, for one call; none for
// other handles, for orphans and while the storage thread is stopped.
void AcquireEntry(const File::FileHandle* handle, Storage::StorageRef* ref);
// Whether the handle in the cell is streamed (File::HasActiveStreamLink);
// false for an empty cell.
bool IsStreamedHandleRef(File::FileHandle* const* cell);
// False only for a streamed handle whose entry has a backing store.
bool HasNoBackingStore(const File::FileHandle* handle);

// Releases every open record's storage entry; handles still held by callers
// stay valid as orphans (no entry, in no table) and are freed by their
// Close, through this layer or, once it is gone, the disk layer.
void CloseAllOpenFiles();
// Forgets every open record without touching its handle or entry.
void DestroyOpenRecords();
size_t OpenRecordCount();

}  // namespace Korvanta::Streaming::StreamingLayer
