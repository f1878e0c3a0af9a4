// FileStack_Streaming: the file-stack layer that serves the manifest's
// streamed files from their partial files and sources, shares one handle
// per streamed path, and hands every other path and handle beneath.
#pragma once

#include <cstdint>

#include "core/file/FileHandle.h"
#include "core/file/FileStack.h"

namespace Korvanta::Storage {
class StorageEntry;
}

namespace Korvanta::Streaming::StreamingLayer {

extern const FileStackOps kTable;

// The storage entry a layer handle holds; null for other handles and for
// handles orphaned by shutdown.
Storage::StorageEntry* EntryOf(const File::FileHandle* handle);
// Whether the handle was made by this layer (live or orphaned).
bool IsLayerHandle(const File::FileHandle* handle);

// Releases every open record's storage entry; handles still held by callers
// stay valid as orphans (no entry, in no table) and are freed by their
// Close, through this layer or, once it is gone, the disk layer.
void CloseAllOpenFiles();
size_t OpenRecordCount();

}  // namespace Korvanta::Streaming::StreamingLayer
