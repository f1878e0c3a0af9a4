// Korvanta::File::FileHandle, the record of an open file as the disk layer
// makes it, and the stream link through which the streaming layer ties a
// handle to the streamed file behind it.
#pragma once

#include <cstdint>

#include "core/file/FileInfo.h"

// Streaming storage's record of one streamed file; the core only carries
// pointers to it.
class StorageEntry;

// A counted hold on a storage entry: {path id, entry}; null entry = holds nothing.
struct StorageRef {
    uint32_t m_pathId = 0;
    StorageEntry* m_entry = nullptr;
};

namespace Korvanta::File {

// Kept by the streaming layer in the same allocation as the handle it makes.
// The link is active while m_ref holds a storage entry.
struct StreamLink {
    StorageRef m_ref;
    uint32_t m_pathId;
    int32_t m_openCount;  // opens sharing the one handle of the streamed file
    FileInfo m_info;      // the streamed file's own information
};

// One zero-filled block: the record, then the path's characters, to which
// m_name and m_info.m_name point.
struct FileHandle {
    int32_t m_descriptor;
    uint32_t m_mode;            // open-mode flags
    uint8_t m_infoValid;        // m_info is current
    FileInfo m_info;
    StreamLink* m_streamLink;   // set by the streaming layer for a streamed file
    char* m_name;               // the path as opened, as the disk layer converted it
    // GetFileInfoPtr's copy of an answer a layer wrote into the request's
    // own record; m_info stays the disk layer's.
    FileInfo m_layerAnswer;
};

inline bool IsStreamLinkActive(const StreamLink* link) {
    return link != nullptr && link->m_ref.m_entry != nullptr;
}

// While a handle's link is active the disk layer leaves its sizes alone.
inline bool HasActiveStreamLink(const FileHandle* handle) {
    return handle != nullptr && IsStreamLinkActive(handle->m_streamLink);
}

// The storage entry behind a streamed handle; null when it is not streamed.
inline StorageEntry* GetStorageEntry(const FileHandle* handle) {
    return HasActiveStreamLink(handle) ? handle->m_streamLink->m_ref.m_entry : nullptr;
}

}  // namespace Korvanta::File
